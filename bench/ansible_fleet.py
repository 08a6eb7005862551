#!/usr/bin/env python3
# The Ansible module over a real SSH fleet, side by side with a no-op
# `command: true` task over the same hosts: the median wall time of several
# playbook runs of each and their ratio, for a save that changes every file
# and for `undo: true` putting that save back.  Uses the fleet of the module's
# tests (an sshd on the loopback address, one user of its own per host), so
# it runs as root and removes its users at the end.
#
#   bench/ansible_fleet.py [--hosts N] [--forks N] [--runs N] [--tarnsetr BIN] [--somtool BIN]

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--hosts', type=int, default=10)
    parser.add_argument('--forks', type=int, default=5)
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--tarnsetr', default=os.path.join(SOURCE, 'build-test', 'tarnsetr'))
    parser.add_argument('--somtool', default=os.path.join(SOURCE, 'build-test', 'somtool'))
    options = parser.parse_args()
    os.environ.update(TARNSETR_BINARY=os.path.abspath(options.tarnsetr), SOMTOOL_BINARY=os.path.abspath(options.somtool),
                      TARNSETR_SOURCE_DIR=SOURCE)
    sys.dont_write_bytecode = True   # nothing left in the source tree
    sys.path.insert(0, os.path.join(SOURCE, 'tests', 'ansible'))
    import playbook_test as t

    why = t.ssh_missing()
    if why:
        sys.exit('ansible_fleet: ' + why)
    scratch = t.Scratch()
    fleet = None
    try:
        fleet = t.SshFleet(scratch, options.hosts)
        for user in fleet.users:
            site = os.path.join(fleet.home(user), 'site')
            t.subprocess.run([t.SOMTOOL, 'example', site], check=True, stdout=t.subprocess.DEVNULL)
            fleet.add_host(user, site)
        env = dict(t.SSH_ENV, ANSIBLE_FORKS=str(options.forks))
        # Each run of the module changes every file (the type goes back and
        # forth), so the figure is that of a real save, not of a no-op.
        module = scratch.playbook('module.yml', [{
            'hosts': 'velmora', 'gather_facts': False, 'environment': t.remote_environment(),
            'tasks': [{'name': 'set', 'tarnsetr': {'chdir': '{{ velmora_site }}', 'binary': '{{ tarnsetr_binary }}',
                                                   'network_type': '{{ velmora_choice }}', 'control_dir': 'G:\\PW'}}]}])
        undo = scratch.playbook('undo.yml', [{
            'hosts': 'velmora', 'gather_facts': False, 'environment': t.remote_environment(),
            'tasks': [{'name': 'undo', 'tarnsetr': {'chdir': '{{ velmora_site }}', 'binary': '{{ tarnsetr_binary }}',
                                                    'undo': True}}]}])
        noop = scratch.playbook('noop.yml', [{'hosts': 'velmora', 'gather_facts': False,
                                              'tasks': [{'name': 'nothing', 'command': 'true'}]}])
        times = {'module': [], 'undo': [], 'noop': []}
        for run in range(options.runs):
            for user in fleet.users:
                scratch.hosts[user]['velmora_choice'] = 3 + run % 2
            for name, playbook in (('module', module), ('undo', undo), ('noop', noop)):
                start = time.monotonic()
                rc, doc = scratch.run(playbook=playbook, env=env)
                times[name].append(time.monotonic() - start)
                if rc != 0:
                    sys.exit('ansible_fleet: %s failed: %s' % (name, t.failures(doc)))
        median = dict((name, statistics.median(runs)) for name, runs in times.items())
        print('| %d hosts, forks %d, median of %d | playbook | per host | ratio to the no-op |'
              % (options.hosts, options.forks, options.runs))
        print('|---|---|---|---|')
        for name, label in (('module', '`tarnsetr` task (every file changed)'), ('undo', '`undo: true` (every file put back)'),
                            ('noop', '`command: true`')):
            print('| %s | %.2f s | %.3f s | %.2f |' % (label, median[name], median[name] / options.hosts,
                                                      median[name] / median['noop']))
    finally:
        if fleet:
            fleet.close()
        scratch.close()


if __name__ == '__main__':
    main()
