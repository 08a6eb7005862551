#!/usr/bin/env python3
# The tarnsetr Ansible module driven by the real ansible-playbook: over
# local hosts (class Ansible), and over real SSH (class OverSsh): an sshd of
# the test's own on the loopback address and local users of its own as the
# hosts, each with its own site.  What happened is read twice: from the SOM
# files on disk (the headers are decoded here, independently of the
# program) and from Ansible's own per-host results and recap.
#
# Run by CTest with TARNSETR_BINARY, SOMTOOL_BINARY and TARNSETR_SOURCE_DIR
# set; one test name as argument runs that test alone.  Exit code 77 means
# skipped (ansible-playbook missing, or for OverSsh not root or no sshd).

import importlib.util
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = os.environ.get('TARNSETR_BINARY', '')
SOMTOOL = os.environ.get('SOMTOOL_BINARY', '')
FAULTFS = os.environ.get('FAULTFS_BINARY', '')
SOURCE = os.environ.get('TARNSETR_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..'))
LIBRARY = os.path.join(SOURCE, 'ansible', 'library')
PLAYBOOK = os.path.join(SOURCE, 'ansible', 'site.yml')
CALLBACKS = os.path.join(SOURCE, 'tests', 'ansible', 'callback_plugins')

# Choice on the form -> stored network type code.
CODES = {1: 1, 2: 2, 3: 3, 4: 6, 5: 7, 6: 8, 7: 10, 8: 4, 9: 0}
LABELS = {1: 'Novell', 2: '3Com 3+', 3: 'IBM PC LAN', 4: 'AT&T StarGROUP', 5: 'Banyan',
          6: 'MS LAN Manager', 7: 'DEC Pathworks', 8: 'Other', 9: 'None'}

# The files of `somtool example`: name -> (code, directory).
EXAMPLE = {
    'VELMRUN.SOM': (1, 'F:\\VELMORA\\NET\\'),
    'ACCOUNTS.SOM': (0, ''),
    'payroll.som': (10, 'G:\\PATHWRKS\\CTL\\'),
    'branch/BRANCH.SOM': (8, 'H:\\LANMAN\\'),
}


def header(data):
    """(code, directory) of a SOM file: bytes 12-13 little-endian, 14-79 the text up to its NUL."""
    code = int.from_bytes(data[12:14], 'little', signed=True)
    text = data[14:80]
    if 0 in text:
        text = text[:text.index(0)]
    return code, text.decode('latin-1')


def stored(choice, typed):
    """The header bytes 12.. that saving `choice` and directory `typed` writes."""
    text = typed if (not typed or typed.endswith('\\')) else typed + '\\'
    return CODES[choice].to_bytes(2, 'little') + text.encode('latin-1') + b'\0'


def plain(text):
    """Display text of a text with no control or format character in it:
    only its backslashes doubled."""
    return text.replace('\\', '\\\\')


def settings_text(code, text):
    """How the module shows one file's settings in a diff."""
    if code == 0:
        return 'network type: none (code 0)\ncontrol directory: %s\n' % plain(text)
    choice = next((c for c, v in CODES.items() if v == code and c != 9), 9)
    return 'network type: %d (%s, code %d)\ncontrol directory: %s\n' % (choice, LABELS[choice], code, plain(text))


class Scratch:
    """A scratch directory holding the sites, the inventory and everything
    Ansible and the program write: its home, temporary and state directories."""

    def __init__(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix='tarnsetr-ansible.'))
        # The hosts over SSH are users of their own, with their homes in here.
        os.chmod(self.root, 0o711)
        for d in ('home', 'tmp/local', 'tmp/remote', 'state', 'cache', 'config', 'bin', 'sites'):
            os.makedirs(os.path.join(self.root, d))
        # The first host finds the program as `tarnsetr` on PATH.
        os.symlink(BINARY, os.path.join(self.root, 'bin', 'tarnsetr'))
        self.hosts = {}

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def example_site(self, name):
        site = self.path('sites', name)
        subprocess.run([SOMTOOL, 'example', site], check=True)
        return site

    def site_of(self, name, files):
        """A site of files made with `somtool make`: relative name -> (code, directory)."""
        site = self.path('sites', name)
        for seed, (rel, (code, text)) in enumerate(sorted(files.items()), start=7):
            os.makedirs(os.path.dirname(os.path.join(site, rel)), exist_ok=True)
            subprocess.run([SOMTOOL, 'make', os.path.join(site, rel), '--type', str(code), '--dir', text,
                            '--size', '300', '--seed', str(seed)], check=True)
        return site

    def add_host(self, name, site, **variables):
        variables['velmora_site'] = site
        variables['ansible_connection'] = 'local'
        variables['ansible_python_interpreter'] = '{{ ansible_playbook_python }}'
        self.hosts[name] = variables

    def snapshot(self):
        """Every file under the sites, relative path -> bytes."""
        files = {}
        top = self.path('sites')
        for d, _, names in os.walk(top):
            for n in names:
                p = os.path.join(d, n)
                with open(p, 'rb') as f:
                    files[os.path.relpath(p, top)] = f.read()
        return files

    def journals(self):
        """The undo journals the program left in the scratch state directory."""
        top = self.path('state', 'tarnsetr')
        return sorted(os.path.join(top, n) for n in os.listdir(top)) if os.path.isdir(top) else []

    def environment(self):
        env = dict((k, v) for k, v in os.environ.items() if not k.startswith('ANSIBLE_'))
        env.update({
            # Ansible refuses to start unless the locale's encoding is UTF-8.
            'LC_ALL': 'C.UTF-8',
            'HOME': self.path('home'),
            'XDG_STATE_HOME': self.path('state'),
            'XDG_CACHE_HOME': self.path('cache'),
            'XDG_CONFIG_HOME': self.path('config'),
            'TMPDIR': self.path('tmp'),
            'PATH': self.path('bin') + os.pathsep + env.get('PATH', '/usr/bin:/bin'),
            'ANSIBLE_CONFIG': self.path('ansible.cfg'),
            'ANSIBLE_HOME': self.path('home', '.ansible'),
            'ANSIBLE_LOCAL_TEMP': self.path('tmp', 'local'),
            'ANSIBLE_REMOTE_TEMP': self.path('tmp', 'remote'),
            'ANSIBLE_LIBRARY': LIBRARY,
            'ANSIBLE_CALLBACK_PLUGINS': CALLBACKS,
            'ANSIBLE_STDOUT_CALLBACK': 'results_json',
            'ANSIBLE_LOAD_CALLBACK_PLUGINS': '1',
            'ANSIBLE_RETRY_FILES_ENABLED': '0',
            'ANSIBLE_NOCOLOR': '1',
            'ANSIBLE_FORKS': '3',
            'ANSIBLE_HOST_KEY_CHECKING': '0',
        })
        return env

    def playbook(self, name, plays):
        """A playbook of the test's own (JSON is YAML too)."""
        path = self.path(name)
        with open(path, 'w') as f:
            json.dump(plays, f, indent=1)
        return path

    def run_raw(self, *options, playbook=PLAYBOOK, env=None):
        """ansible-playbook over the hosts, with env added to its
        environment; returns the finished process, output as bytes."""
        with open(self.path('ansible.cfg'), 'w'):
            pass
        inventory = self.path('inventory.json')
        with open(inventory, 'w') as f:
            json.dump({'velmora': {'hosts': self.hosts}}, f, indent=1)
        environment = self.environment()
        environment.update(env or {})
        return subprocess.run(['ansible-playbook', '-i', inventory, playbook] + list(options),
                              cwd=self.root, env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def run(self, *options, playbook=PLAYBOOK, env=None):
        """ansible-playbook over the hosts; returns (exit code, results document)."""
        proc = self.run_raw(*options, playbook=playbook, env=env)
        proc.stdout = proc.stdout.decode('utf-8', 'replace')
        proc.stderr = proc.stderr.decode('utf-8', 'replace')
        try:
            document = json.loads(proc.stdout)
        except ValueError:
            raise AssertionError('ansible-playbook printed no results document (exit code %d)\n'
                                 '--- stdout:\n%s\n--- stderr:\n%s' % (proc.returncode, proc.stdout, proc.stderr))
        document['stderr'] = proc.stderr
        return proc.returncode, document


def differing(before, after):
    """The relative paths whose bytes differ between two snapshots, or that
    one of them lacks."""
    return sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))


def failures(document):
    """host -> message of every failed task result, for assertion messages."""
    return dict((host, r.get('msg')) for t in document['tasks'] for host, r in t['hosts'].items()
                if r['status'] != 'ok' and r['status'] != 'skipped')


def task_results(document, task='Record the network settings in every SOM file'):
    for t in document['tasks']:
        if t['name'] == task:
            return t['hosts']
    raise AssertionError('no task %r in %s' % (task, [t['name'] for t in document['tasks']]))


# Every key the module can return; the tests check each result against it.
RETURNED = ['changed', 'rc', 'msg', 'mode', 'files', 'passed_over', 'counts', 'journal', 'undoes', 'diff', 'cmd',
            'stderr', 'stdout']
# What Ansible and the results callback add to a module's result.
ADDED = {'invocation', 'status', 'failed', '_ansible_no_log', 'warnings', 'deprecations', 'ansible_facts',
         '_ansible_verbose_always', 'stdout_lines', 'stderr_lines'}


class Ansible(unittest.TestCase):

    def setUp(self):
        if not shutil.which('ansible-playbook'):
            self.skipTest('ansible-playbook is not installed (Debian package ansible-core)')
        self.assertTrue(os.access(BINARY, os.X_OK), 'TARNSETR_BINARY is not set to the program')
        self.scratch = Scratch()
        self.addCleanup(self.scratch.close)

    def three_hosts(self, alpha_dir='G:\\PATHWRKS\\CTL', charlie_dir=''):
        """alpha: the example site plus its branch, DEC Pathworks (payroll.som
        holds it already with the default directory); bravo: a site whose
        files all hold IBM PC LAN already, only the type given; charlie: the
        example site as drive C:, its branch named the DOS way, no network."""
        s = self.scratch
        s.add_host('alpha', s.example_site('alpha'), velmora_paths=['branch'],
                   velmora_network_type=7, velmora_control_dir=alpha_dir,
                   tarnsetr_binary=BINARY)
        s.add_host('bravo', s.site_of('bravo', {'A.SOM': (3, 'E:\\IBMLAN\\'), 'b.Som': (3, 'E:\\IBMLAN\\')}),
                   velmora_network_type=3, tarnsetr_report='all')
        charlie = s.example_site('charlie')
        s.add_host('charlie', charlie, velmora_drives={'C:': charlie}, velmora_paths=['C:\\BRANCH'],
                   velmora_network_type=9, velmora_control_dir=charlie_dir,
                   tarnsetr_binary=BINARY)
        # What a save writes on each host: (choice, typed directory), and the
        # files that it changes.
        alpha_changes = {'VELMRUN.SOM', 'ACCOUNTS.SOM', 'branch/BRANCH.SOM'}
        if stored(7, alpha_dir) != stored(7, EXAMPLE['payroll.som'][1]):
            alpha_changes.add('payroll.som')
        return {
            'alpha': ((7, alpha_dir), alpha_changes),
            'bravo': ((3, 'E:\\IBMLAN\\'), set()),
            'charlie': ((9, ''), {'VELMRUN.SOM', 'payroll.som', 'branch/BRANCH.SOM'}),
        }

    def assert_saved(self, before, after, host, choice, typed, changed_files):
        """On disk: exactly the named files of the host changed, and in each
        only the header bytes the save writes."""
        for rel in sorted(k for k in before if k.startswith(host + '/')):
            name = rel[len(host) + 1:]
            old, new = before[rel], after[rel]
            if name not in changed_files:
                self.assertEqual(new, old, '%s changed' % rel)
                continue
            self.assertNotEqual(new, old, '%s did not change' % rel)
            written = stored(choice, typed)
            self.assertEqual(len(new), len(old), rel)
            self.assertEqual(new[12:12 + len(written)], written, rel)
            self.assertEqual(new[:12] + new[12 + len(written):], old[:12] + old[12 + len(written):],
                             '%s: bytes outside the settings changed' % rel)

    def assert_files_reported(self, result, site, expect_after, changed_files, every_file=False):
        """The module's per-file report names each SOM file of the site that
        changes (with every_file, each file), once, with its settings after,
        and counts them all."""
        by_path = dict((os.path.relpath(f['path'], site), f) for f in result['files'])
        on_disk = sorted(os.path.relpath(os.path.join(d, n), site)
                         for d, _, names in os.walk(site) for n in names if n.lower().endswith('.som'))
        self.assertEqual(sorted(by_path), on_disk if every_file else sorted(changed_files))
        for rel, f in by_path.items():
            self.assertEqual(f['changed'], rel in changed_files, rel)
            if rel not in changed_files:
                continue
            self.assertEqual((f['after']['code'], f['after']['control_dir']),
                             (expect_after[0], plain(expect_after[1])), rel)
        self.assertEqual(result['counts']['changed'], len(changed_files))
        self.assertEqual(result['counts']['files'], len(on_disk))
        self.assertEqual(result['passed_over'], [])
        self.assertNotIn('skipped', result)

    # Check mode, then the real run, then the same again: check mode writes
    # nothing and says which hosts would change; the real run changes just
    # those files; the second run changes nothing anywhere.  Diff mode shows
    # each changing file's settings before and after.
    def test_check_then_set_then_again(self):
        s = self.scratch
        plan = self.three_hosts()
        original = s.snapshot()

        rc, doc = s.run('--check', '--diff')
        self.assertEqual(rc, 0, failures(doc))
        self.assertEqual(differing(original, s.snapshot()), [], 'check mode changed files')
        self.assertEqual(s.journals(), [], 'check mode kept an undo journal')
        results = task_results(doc)
        for host, ((choice, typed), changed_files) in plan.items():
            r = results[host]
            self.assertEqual(r['status'], 'ok', '%s: %s' % (host, r.get('msg')))
            self.assertEqual(r['changed'], bool(changed_files), host)
            self.assertEqual(r['mode'], 'check', host)
            self.assertIsNone(r['journal'], host)
            site = s.hosts[host]['velmora_site']
            after = header(b'\0' * 12 + stored(choice, typed))
            self.assert_files_reported(r, site, after, changed_files, every_file=host == 'bravo')
            diffs = dict((os.path.relpath(d['before_header'], plain(site)), d) for d in r['diff'])
            self.assertEqual(set(diffs), changed_files, host)
            for rel, d in diffs.items():
                self.assertEqual(d['before'], settings_text(*header(original[host + '/' + rel])), rel)
                self.assertEqual(d['after'], settings_text(*after), rel)
        self.assertEqual(doc['stats']['bravo']['changed'], 0)
        self.assertEqual(doc['stats']['alpha']['changed'], 1)

        rc, doc = s.run('--diff')
        self.assertEqual(rc, 0, failures(doc))
        saved = s.snapshot()
        results = task_results(doc)
        for host, ((choice, typed), changed_files) in plan.items():
            r = results[host]
            self.assertEqual(r['status'], 'ok', '%s: %s' % (host, r.get('msg')))
            self.assertEqual(r['changed'], bool(changed_files), host)
            self.assertEqual(r['mode'], 'set', host)
            self.assert_saved(original, saved, host, choice, typed, changed_files)
            self.assertEqual(len(r['diff']), len(changed_files), host)
            if not changed_files:
                self.assertIsNone(r['journal'], host)
        self.assertEqual(set(saved), set(original))
        # Every undo journal the program kept is in the scratch state
        # directory and is the one its host reports; a program that keeps
        # none reports none.
        journals = s.journals()
        reported = dict((host, results[host]['journal']) for host in plan if plan[host][1])
        if journals:
            self.assertEqual(sorted(reported.values(), key=str), journals)
        else:
            self.assertEqual(set(reported.values()), {None})

        rc, doc = s.run('--diff')
        self.assertEqual(rc, 0, failures(doc))
        self.assertEqual(differing(saved, s.snapshot()), [], 'the second run changed files')
        self.assertEqual(s.journals(), journals, 'the second run kept an undo journal')
        for host in plan:
            r = task_results(doc)[host]
            self.assertEqual(r['status'], 'ok', '%s: %s' % (host, r.get('msg')))
            self.assertFalse(r['changed'], host)
            self.assertEqual(r['counts']['changed'], 0, host)
            self.assertEqual(r['diff'], [], host)
            self.assertIsNone(r['journal'], host)
            self.assertEqual(doc['stats'][host]['changed'], 0, host)

    # A control directory the form would refuse fails that host alone, with
    # the program's own message and exit code, and touches none of its files;
    # the other hosts are saved.  alpha's directory holds characters a shell
    # would act on, which reach the program as typed.
    def test_bad_control_dir_fails_that_host_only(self):
        s = self.scratch
        plan = self.three_hosts(alpha_dir="G:\\$(ID)\\`ID`\\'A&B'", charlie_dir='NOTADRIVE')
        original = s.snapshot()
        charlie = s.hosts['charlie']['velmora_site']
        # The program's own words for this setting, asked of it directly.
        direct = subprocess.run([BINARY, '--drive', 'C:=' + charlie, '--network-type=9', '--control-dir=NOTADRIVE',
                                 '--json', 'C:\\BRANCH'], cwd=charlie, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(direct.returncode, 1, direct.stderr)
        self.assertTrue(direct.stderr.startswith('tarnsetr: '), direct.stderr)
        tool_message = direct.stderr.splitlines()[0][len('tarnsetr: '):]
        report = None
        try:
            report = json.loads(direct.stdout)
        except ValueError:
            pass
        self.assertIsInstance(report, dict, 'tarnsetr --json printed no report: %r, standard error %r'
                              % (direct.stdout, direct.stderr))
        self.assertEqual(report['message'], tool_message)
        self.assertIn('Missing drive specification', tool_message)
        self.assertEqual(differing(original, s.snapshot()), [])

        for options in (['--check'], []):
            rc, doc = s.run(*options)
            self.assertNotEqual(rc, 0, 'ansible-playbook succeeded with a failed host')
            r = task_results(doc)['charlie']
            self.assertEqual(r['status'], 'failed', r)
            self.assertEqual(r['msg'], tool_message, options)
            self.assertEqual(r['rc'], 1, options)
            self.assertFalse(r['changed'], options)
            self.assertEqual(doc['stats']['charlie']['failures'], 1, options)
            for host in ('alpha', 'bravo'):
                self.assertEqual(task_results(doc)[host]['status'], 'ok', options)
                self.assertEqual(doc['stats'][host]['failures'], 0, options)
            if options:
                self.assertEqual(differing(original, s.snapshot()), [], 'check mode changed files')
        after = s.snapshot()
        for host in ('alpha', 'bravo'):
            (choice, typed), changed_files = plan[host]
            self.assert_saved(original, after, host, choice, typed, changed_files)
        self.assert_saved(original, after, 'charlie', 9, '', set())

    # What the module refuses before it runs anything: each case fails its
    # task with a message naming the fault, and no file changes.
    def test_refusals_before_the_run(self):
        s = self.scratch
        site = s.example_site('one')
        original = s.snapshot()
        cases = [
            ('neither setting', {'chdir': site}, 'one of the following is required: network_type, control_dir, undo'),
            ('path starting with -', {'chdir': site, 'network_type': 1, 'paths': ['-DX']}, "'-DX' starts with '-'"),
            ('drive key not a letter', {'chdir': site, 'network_type': 1, 'drives': {'CD:': site}}, "'CD:' is not a drive letter"),
            ('drive mapped twice', {'chdir': site, 'network_type': 1, 'drives': {'c': site, 'C:': site}}, 'mapped twice'),
            ('chdir missing', {'chdir': s.path('nowhere'), 'network_type': 1},
             'chdir: cannot enter %s: No such file or directory' % s.path('nowhere')),
            ('undo false and no setting', {'chdir': site, 'undo': False}, 'undo is False but any of'),
            ('undo with a setting', {'chdir': site, 'undo': True, 'network_type': 1}, 'without network_type'),
            ('journal with undo false', {'chdir': site, 'journal': s.path('j'), 'undo': False}, 'without undo: false'),
            ('journal with paths', {'chdir': site, 'journal': s.path('j'), 'paths': ['branch']}, 'without paths'),
            ('journal with a setting', {'chdir': site, 'journal': s.path('j'), 'control_dir': 'F:'},
             'mutually exclusive: journal|control_dir'),
            ('type out of range', {'chdir': site, 'network_type': 10}, 'network_type'),
            ('binary missing', {'chdir': site, 'network_type': 1, 'binary': 'no-such-tarnsetr'}, 'was not found in PATH'),
        ]
        playbook = s.playbook('refusals.yml', [{'hosts': 'velmora', 'gather_facts': False,
                                                'tasks': [{'name': name, 'tarnsetr': args, 'ignore_errors': True}
                                                          for name, args, _ in cases]}])
        s.add_host('alpha', site)
        rc, doc = s.run(playbook=playbook)
        self.assertEqual(rc, 0, failures(doc))
        for name, _, expected in cases:
            r = task_results(doc, name)['alpha']
            self.assertEqual(r['status'], 'failed', name)
            self.assertIn(expected, r['msg'], name)
            self.assertNotIn('cmd', r, '%s: the program was run' % name)
        self.assertEqual(differing(original, s.snapshot()), [])

    # A device error ends the run with exit code 2: the program's message
    # is the host's, word for word, with nothing of the module's before it.
    # The lost drive's name holds ESC and a backslash, which the program's
    # words show as \e and \\ already: the host's message and standard
    # error are those words as the program wrote them, escaped once.
    def test_device_error_is_the_message(self):
        s = self.scratch
        site = s.example_site('one')
        gone = s.path('gone\x1b[2J\\x')
        args = ['--drive', 'D:=' + gone, '--network-type=3', '--json', 'D:\\']
        direct = subprocess.run([BINARY] + args, cwd=site, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, universal_newlines=True)
        self.assertEqual(direct.returncode, 2, direct.stderr)
        shown_gone = s.path('gone\\e[2J\\\\x')
        self.assertEqual(direct.stderr, 'tarnsetr: Drive D is not ready (%s: no such file or directory)\n' % shown_gone)
        playbook = s.playbook('device.yml', [{'hosts': 'velmora', 'gather_facts': False, 'tasks': [
            {'name': 'drive D: lost', 'tarnsetr': {'chdir': site, 'drives': {'D:': gone}, 'paths': ['D:\\'],
                                                   'network_type': 3}}]}])
        s.add_host('alpha', site)
        rc, doc = s.run(playbook=playbook)
        r = task_results(doc, 'drive D: lost')['alpha']
        self.assertEqual((r['status'], r['rc']), ('failed', 2), r)
        self.assertEqual(r['msg'], direct.stderr[len('tarnsetr: '):-1])
        self.assertEqual(r['stderr'], direct.stderr)

    # A site on a share whose connection is lost: when the host cannot even
    # enter it, the system's reason is the message; when it can, the
    # program's device error is, not a guess of the module's.
    def test_lost_share_is_told_by_the_system_or_the_program(self):
        if not (FAULTFS and os.access(FAULTFS, os.X_OK)):
            self.skipTest('FAULTFS_BINARY is not set to the fault file system')
        if os.geteuid() != 0 or not os.path.exists('/dev/fuse') or not shutil.which('fusermount3'):
            self.skipTest('a FUSE mount needs root, /dev/fuse and fusermount3 (Debian package fuse3)')
        s = self.scratch
        source, share, control = s.path('source'), s.path('share'), s.path('control')
        os.makedirs(share)
        os.makedirs(source)
        subprocess.run([SOMTOOL, 'example', os.path.join(source, 'site')], check=True)
        open(control, 'w').close()
        with open(s.path('faultfs.log'), 'w') as log:
            fs = subprocess.Popen([FAULTFS, source, share, control], stdout=log, stderr=log)
        self.addCleanup(fs.wait)
        self.addCleanup(subprocess.run, ['fusermount3', '-u', '-z', share], stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline and not os.path.ismount(share) and fs.poll() is None:
            time.sleep(0.05)
        self.assertTrue(os.path.ismount(share), 'faultfs did not mount')

        def fault(line):
            """A command to faultfs, in force once it answers."""
            reply = control + '.reply'
            before = os.path.getsize(reply) if os.path.exists(reply) else 0
            with open(control, 'a') as f:
                f.write(line + '\n')
            while time.time() < deadline + 20 and (not os.path.exists(reply) or os.path.getsize(reply) <= before):
                time.sleep(0.02)
            with open(reply) as f:
                self.assertEqual(f.read()[before:].strip(), 'ok ' + line)

        site = os.path.join(share, 'site')
        s.add_host('alpha', site)
        playbook = s.playbook('share.yml', [{'hosts': 'velmora', 'gather_facts': False, 'tasks': [
            {'name': 'lost', 'tarnsetr': {'chdir': site, 'network_type': 3}}]}])
        for kind, message in (
                ('lookup', 'chdir: cannot enter %s: Transport endpoint is not connected' % site),
                ('readdir', 'Drive C is not ready (%s: transport endpoint is not connected)' % site)):
            fault('reset')
            fault('fail %s 1 ENOTCONN' % kind)
            rc, doc = s.run(playbook=playbook)
            r = task_results(doc, 'lost')['alpha']
            self.assertEqual((r['status'], r['msg']), ('failed', message), kind)
            self.assertEqual(r.get('rc'), 2 if kind == 'readdir' else None, kind)

    # The module's display text: whatever a host sends, what it returns can
    # be printed on a terminal as it is and read back without doubt.
    def test_display_text_rule(self):
        found = importlib.util.spec_from_file_location('tarnsetr_module', os.path.join(LIBRARY, 'tarnsetr.py'))
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        cases = [
            ('G:\\PW\\', 'G:\\\\PW\\\\'),                         # backslash doubled: \e below is unambiguous
            ('\x1b]0;title\x07\x1b[2J', '\\e]0;title\\x07\\e[2J'),
            ('a\tb\nc\rd', 'a\\tb\\nc\\rd'),
            ('\x00\x1f\x7f', '\\x00\\x1f\\x7f'),
            ('\x85\x9b', '\\u{0085}\\u{009B}'),                     # C1 controls as characters, as the program shows them
            ('\u202e\u200b\ufeff\u2066', '\\u{202E}\\u{200B}\\u{FEFF}\\u{2066}'),
            ('\u2028\u2029', '\\u{2028}\\u{2029}'),
            (b'e\xe9'.decode('utf-8', 'surrogateescape'), 'e\\xe9'),  # a byte that is not UTF-8
            ('\ud800', '\\u{D800}'),
            ('Ç¢é─▓ ~', 'Ç¢é─▓ ~'),                             # printable text unchanged
        ]
        for raw, display in cases:
            self.assertEqual(module.shown(raw), display, repr(raw))
        # The program's own words are display text already: kept as they
        # are, while a raw control among them is still escaped.
        words = 'not listed: /s/\\e\\\\.som (a name DOS cannot show: holds \\e, a character DOS forbids)'
        self.assertEqual(module.shown(words, words=True), words)
        self.assertEqual(module.shown('a\\e\x1b\u202e\x9b', words=True), 'a\\e\\e\\u{202E}\\u{009B}')
        report = {'path': '/s/\x1b.som', 'path_bytes': 'x\\y', 'counts': {'files': 2},
                  'message': 'Drive D is not ready (/s/\\e\\\\x: gone)',
                  'skipped': [{'path': '/s/\\.som', 'reason': 'holds \\\\'}],
                  'files': [{'before': {'control_dir': 'F:\\\r'}}]}
        self.assertEqual(module.shown_all(report), {'path': '/s/\\e.som', 'path_bytes': 'x\\y', 'counts': {'files': 2},
                                                    'message': 'Drive D is not ready (/s/\\e\\\\x: gone)',
                                                    'skipped': [{'path': '/s/\\\\.som', 'reason': 'holds \\\\'}],
                                                    'files': [{'before': {'control_dir': 'F:\\\\\\r'}}]})
        self.assertEqual(module.shown_lines('one\x1b \\e\ntwo\r\n'), 'one\\e \\e\ntwo\\r\n')

    # ansible-doc renders the module's documentation, examples and return
    # values without an error or a warning, and the example inventory keeps
    # its DOS paths as written.
    def test_documentation_and_example_inventory(self):
        proc = subprocess.run(['ansible-doc', '-M', LIBRARY, 'tarnsetr'], env=self.scratch.environment(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, '')
        for section in ('> TARNSETR', 'OPTIONS', 'EXAMPLES:', 'RETURN VALUES:', 'check_mode', 'diff_mode'):
            self.assertIn(section, proc.stdout)
        # Every option and every return key, each as an entry of its section.
        options, returns = proc.stdout.split('RETURN VALUES:', 1)
        entries = lambda text: set(re.findall(r'^[-=] (\w+)$', text, re.M))
        self.assertEqual(entries(options.split('EXAMPLES:')[0]),
                         {'binary', 'chdir', 'control_dir', 'drives', 'journal', 'network_type', 'paths', 'report',
                          'undo'})
        self.assertEqual(entries(returns), set(RETURNED))
        proc = subprocess.run(['ansible-doc', '--json', '-M', LIBRARY, 'tarnsetr'], env=self.scratch.environment(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        doc = json.loads(proc.stdout)['tarnsetr']
        self.assertEqual(sorted(doc['doc']['options']),
                         ['binary', 'chdir', 'control_dir', 'drives', 'journal', 'network_type', 'paths',
                          'report', 'undo'])
        self.assertEqual(doc['doc']['options']['binary']['type'], 'path')
        # Every key the module returns, and none that Ansible reads itself
        # (a non-empty `skipped` would recap the host as skipped).
        self.assertEqual(sorted(doc['return']), sorted(RETURNED))
        self.assertFalse(set(doc['return']) & {'skipped', 'failed', 'unreachable', 'ansible_facts'})

        inventory = os.path.join(SOURCE, 'ansible', 'inventory.yml')
        proc = subprocess.run(['ansible-inventory', '-i', inventory, '--list'], env=self.scratch.environment(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        hostvars = json.loads(proc.stdout)['_meta']['hostvars']
        self.assertEqual(len(hostvars), 3)
        office = hostvars['head-office.example.net']
        self.assertEqual((office['velmora_network_type'], office['velmora_control_dir']), (7, 'G:\\PATHWRKS\\CTL'))
        self.assertEqual(hostvars['warehouse.example.net']['velmora_paths'], ['C:\\BRANCH'])
        for playbook in (PLAYBOOK, os.path.join(SOURCE, 'ansible', 'undo.yml')):
            proc = subprocess.run(['ansible-playbook', '--syntax-check', '-i', inventory, playbook],
                                  env=self.scratch.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, universal_newlines=True)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)


# ------------------------------------------------------------- over SSH

def ssh_missing():
    """Why the SSH fleet cannot be made here, or None."""
    if os.geteuid() != 0:
        return 'the SSH fleet makes users of its own, which needs root'
    for tool in ('sshd', 'ssh', 'ssh-keygen', 'useradd', 'userdel'):
        if not shutil.which(tool) and not os.access('/usr/sbin/' + tool, os.X_OK):
            return '%s is not installed (Debian packages openssh-server, openssh-client, passwd)' % tool
    return None


def program(name):
    return shutil.which(name) or '/usr/sbin/' + name


def accepts(port):
    with socket.socket() as c:
        c.settimeout(0.5)
        return c.connect_ex(('127.0.0.1', port)) == 0


class SshFleet:
    """An sshd of the test's own on 127.0.0.1 (a free port, throwaway host
    key) and local users of the test's own as its hosts, each logging in
    with a throwaway key and with its home (and site) in the scratch
    directory; with sudo, each may become root without a password.  Names
    carry the process id, as other test runs share the machine; close()
    removes the users, the sudoers file and stops the sshd."""

    def __init__(self, scratch, count, sudo=False):
        self.scratch = scratch
        self.dir = scratch.path('ssh')
        self.users = []
        self.sudoers = None
        self.sshd = None
        os.makedirs(os.path.join(self.dir, 'keys'))
        os.makedirs(scratch.path('hosts'))
        os.chmod(scratch.path('hosts'), 0o711)
        try:
            self._make(count, sudo)
        except BaseException:
            self.close()
            raise

    def _make(self, count, sudo):
        for key in ('host_key', 'user_key'):
            subprocess.run([program('ssh-keygen'), '-q', '-t', 'ed25519', '-N', '', '-C', 'tarnsetr-test',
                            '-f', os.path.join(self.dir, key)], check=True)
        with open(os.path.join(self.dir, 'user_key.pub')) as f:
            public = f.read()
        for n in range(1, count + 1):
            name = 'tsr-ans-%d-%d' % (os.getpid(), n)
            # '*' as the password: no password login, and not a locked
            # account, which sshd would refuse.
            subprocess.run([program('useradd'), '-m', '-d', self.home(name), '-s', '/bin/sh', '-p', '*',
                            '-K', 'UMASK=022', name], check=True, stdout=subprocess.DEVNULL)
            self.users.append(name)
            with open(os.path.join(self.dir, 'keys', name), 'w') as f:
                f.write(public)
        if sudo:
            self.sudoers = '/etc/sudoers.d/tsr-ans-%d' % os.getpid()
            with open(self.sudoers, 'w') as f:
                f.write(''.join('%s ALL=(root) NOPASSWD: ALL\n' % u for u in self.users))
            os.chmod(self.sudoers, 0o440)
        self._start_sshd()

    def _start_sshd(self):
        # sshd as root needs its privilege separation directory.
        os.makedirs('/run/sshd', mode=0o755, exist_ok=True)
        config = os.path.join(self.dir, 'sshd_config')
        log = os.path.join(self.dir, 'sshd.log')
        for _ in range(5):
            with socket.socket() as probe:
                probe.bind(('127.0.0.1', 0))
                self.port = probe.getsockname()[1]
            with open(config, 'w') as f:
                f.write('Port %d\nListenAddress 127.0.0.1\nHostKey %s/host_key\n'
                        'AuthorizedKeysFile %s/keys/%%u\nPidFile none\nStrictModes no\n'
                        'PubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n'
                        'PermitRootLogin no\nUsePAM no\nUseDNS no\nX11Forwarding no\nAllowTcpForwarding no\n'
                        'PrintMotd no\nMaxStartups 100\nMaxSessions 100\nSubsystem sftp internal-sftp\n'
                        'LogLevel ERROR\n' % (self.port, self.dir, self.dir))
            with open(log, 'w') as out:
                self.sshd = subprocess.Popen([program('sshd'), '-D', '-e', '-f', config], stdout=out, stderr=out)
            deadline = time.time() + 10
            while time.time() < deadline and self.sshd.poll() is None and not accepts(self.port):
                time.sleep(0.05)
            if self.sshd.poll() is None and accepts(self.port):
                break
            self._stop_sshd()
        else:
            with open(log) as f:
                raise AssertionError('sshd did not start: ' + f.read())
        with open(os.path.join(self.dir, 'host_key.pub')) as f:
            host_key = f.read().split()
        with open(os.path.join(self.dir, 'known_hosts'), 'w') as f:
            f.write('[127.0.0.1]:%d %s %s\n' % (self.port, host_key[0], host_key[1]))

    def _stop_sshd(self):
        if self.sshd and self.sshd.poll() is None:
            self.sshd.terminate()
            try:
                self.sshd.wait(10)
            except subprocess.TimeoutExpired:
                self.sshd.kill()
                self.sshd.wait()
        self.sshd = None

    def close(self):
        self._stop_sshd()
        if self.sudoers and os.path.exists(self.sudoers):
            os.unlink(self.sudoers)
        for name in self.users:
            subprocess.run([program('userdel'), '-f', name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.users = []

    def home(self, name):
        return self.scratch.path('hosts', name)

    def variables(self, name):
        """The inventory variables that reach host `name` over SSH."""
        return {
            'ansible_connection': 'ssh',
            'ansible_host': '127.0.0.1',
            'ansible_port': self.port,
            'ansible_user': name,
            'ansible_ssh_private_key_file': os.path.join(self.dir, 'user_key'),
            # Our own known_hosts, checked strictly.
            'ansible_ssh_common_args': '-o UserKnownHostsFile=%s -o GlobalKnownHostsFile=/dev/null '
                                       '-o StrictHostKeyChecking=yes -o IdentitiesOnly=yes'
                                       % os.path.join(self.dir, 'known_hosts'),
            'ansible_python_interpreter': '/usr/bin/python3',
            'ansible_remote_tmp': '~/.ansible/tmp',
            'tarnsetr_binary': BINARY,
        }

    def add_host(self, name, site, owner=None, **variables):
        """A host logging in as user `name`, its site (made under its home)
        given to it, or to `owner` when named."""
        owner = owner or name
        subprocess.run(['chown', '-R', '%s:%s' % (owner, owner), site], check=True)
        variables.update(self.variables(name))
        variables['velmora_site'] = site
        variables.setdefault('velmora_state', os.path.join(self.home(name), '.local', 'state'))
        self.scratch.hosts[name] = variables


# The environment of the run on each host: the sanitizers' options of this
# test run, and the state directory of the undo journals.
def remote_environment():
    env = dict((k, v) for k, v in os.environ.items() if k in ('ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS'))
    env['XDG_STATE_HOME'] = '{{ velmora_state }}'
    return env


SSH_ENV = {
    'ANSIBLE_HOST_KEY_CHECKING': '1',
    'ANSIBLE_PIPELINING': '1',
    # No connection outlives the run, so the test's users can be removed.
    'ANSIBLE_SSH_ARGS': '-o ControlMaster=no',
    'ANSIBLE_FORKS': '5',
}


TASK = 'Record the network settings in every SOM file'
HANDLER = 'Note the change'


def fleet_playbook(scratch, name, task_args=None, **play):
    """One play over every host: the module with the host's settings (or
    task_args), notifying a handler that appends a line to
    ~/handler-runs."""
    args = task_args or {'chdir': '{{ velmora_site }}', 'paths': '{{ velmora_paths | default([]) }}',
                         'drives': '{{ velmora_drives | default(omit) }}',
                         'network_type': '{{ velmora_network_type | default(omit) }}',
                         'control_dir': '{{ velmora_control_dir | default(omit) }}'}
    args = dict(args, binary='{{ tarnsetr_binary }}')
    body = {'hosts': 'velmora', 'gather_facts': False, 'environment': remote_environment(),
            'tasks': [{'name': TASK, 'tarnsetr': args, 'notify': HANDLER}],
            'handlers': [{'name': HANDLER, 'ansible.builtin.shell': 'echo ran >> "$HOME/handler-runs"'}]}
    body.update(play)
    return scratch.playbook(name, [body])


def site_files(site):
    """Every regular file of a site, relative path -> bytes."""
    files = {}
    for d, _, names in os.walk(site):
        for n in names:
            p = os.path.join(d, n)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, 'rb') as f:
                    files[os.path.relpath(p, site)] = f.read()
    return files


def handler_runs(home):
    try:
        with open(os.path.join(home, 'handler-runs')) as f:
            return len(f.read().splitlines())
    except FileNotFoundError:
        return 0


def recap(text, host):
    """host -> {ok, changed, failed, skipped, ...} from Ansible's own PLAY
    RECAP line of the default output."""
    for line in text.split('PLAY RECAP', 1)[1].splitlines():
        words = line.split()
        if words and words[0] == host:
            return dict((k, int(v)) for k, v in (w.split('=') for w in words[2:]))
    raise AssertionError('no recap line for %s in:\n%s' % (host, text))


class OverSsh(unittest.TestCase):
    """The module over real SSH, each host a user of the test's own."""

    def setUp(self):
        if not shutil.which('ansible-playbook'):
            self.skipTest('ansible-playbook is not installed (Debian package ansible-core)')
        why = ssh_missing()
        if why:
            self.skipTest(why)
        self.assertTrue(os.access(BINARY, os.X_OK), 'TARNSETR_BINARY is not set to the program')
        self.scratch = Scratch()
        self.addCleanup(self.scratch.close)

    def fleet(self, count, sudo=False):
        fleet = SshFleet(self.scratch, count, sudo)
        self.addCleanup(fleet.close)
        return fleet

    def example_site(self, fleet, user, where='site'):
        site = os.path.join(fleet.home(user), where)
        subprocess.run([SOMTOOL, 'example', site], check=True, stdout=subprocess.DEVNULL)
        return site

    def assert_documented(self, result, undo=False, diff=False, failed=False, nothing_left=False):
        """The result holds the keys its documentation says it returns in
        this mode, and no other."""
        self.assertEqual(set(result) - ADDED - set(RETURNED), set(), 'keys the documentation does not name')
        expected = {'changed', 'rc', 'mode', 'files', 'passed_over', 'counts', 'journal', 'cmd', 'stderr'}
        expected |= {'undoes'} if undo else set()
        expected |= {'diff'} if diff else set()
        expected |= {'msg'} if failed or nothing_left else set()
        expected -= {'rc'} if nothing_left else set()
        self.assertEqual(set(result) - ADDED, expected)

    def assert_holds(self, site, names, code, text):
        for name in names:
            with open(os.path.join(site, name), 'rb') as f:
                self.assertEqual(header(f.read()), (code, text), name)

    # Three hosts: one whose site holds a symbolic link, a directory and a
    # name DOS cannot show (all passed over), one plain, one with a control
    # directory the form refuses.  Check mode, the real run and the same
    # again: the first two recap as changed (never skipped) and their
    # handler runs once, on the real run; the third fails alone every time.
    def test_fleet_recaps_changed_runs_its_handler_and_fails_one_host_alone(self):
        fleet = self.fleet(3)
        one, two, bad = fleet.users
        odd = self.example_site(fleet, one)
        os.symlink('VELMRUN.SOM', os.path.join(odd, 'LINK.SOM'))
        os.mkdir(os.path.join(odd, 'DIR.SOM'))
        with open(os.path.join(odd, 'ACCOUNTS.SOM'), 'rb') as f, open(os.path.join(odd, b'e\xe9.som'.decode(
                'utf-8', 'surrogateescape')), 'wb') as g:
            g.write(f.read())
        fleet.add_host(one, odd, velmora_paths=['branch'], velmora_network_type=7,
                       velmora_control_dir='G:\\PATHWRKS\\CTL')
        fleet.add_host(two, self.example_site(fleet, two), velmora_network_type=6, velmora_control_dir='F:\\LANMAN')
        fleet.add_host(bad, self.example_site(fleet, bad), velmora_network_type=9, velmora_control_dir='NOTADRIVE')
        sites = dict((u, self.scratch.hosts[u]['velmora_site']) for u in fleet.users)
        original = dict((u, site_files(sites[u])) for u in fleet.users)
        playbook = fleet_playbook(self.scratch, 'fleet.yml')

        rc, doc = self.scratch.run('--check', '--diff', playbook=playbook, env=SSH_ENV)
        self.assertNotEqual(rc, 0)
        results = task_results(doc, TASK)
        for user in (one, two):
            r = results[user]
            self.assertEqual(r['status'], 'ok', r.get('msg'))
            self.assert_documented(r, diff=True)
            self.assertEqual(doc['stats'][user]['changed'], 1, user)
            # Notified, the handler is skipped in check mode: the only skip.
            self.assertEqual(task_results(doc, HANDLER)[user]['status'], 'skipped', user)
            self.assertEqual(doc['stats'][user]['skipped'], 1, user)
            self.assertEqual(len(r['diff']), r['counts']['changed'], user)
        self.assertEqual(sorted(re.sub(':.*', '', p['reason']) for p in results[one]['passed_over']),
                         ['a name DOS cannot show', 'a symbolic link', 'not a regular file'])
        self.assertEqual((results[one]['counts']['files'], results[one]['counts']['changed']), (4, 3))
        self.assertEqual(doc['stats'][bad]['failures'], 1)
        self.assertIn('Missing drive specification', results[bad]['msg'])
        self.assert_documented(results[bad], diff=True, failed=True)
        for user in fleet.users:
            self.assertEqual(site_files(sites[user]), original[user], 'check mode changed files')
            self.assertEqual(handler_runs(fleet.home(user)), 0, 'the handler ran in check mode')

        for attempt in ('real run', 'again'):
            rc, doc = self.scratch.run('--diff', playbook=playbook, env=SSH_ENV)
            self.assertNotEqual(rc, 0, attempt)
            results = task_results(doc, TASK)
            for user in (one, two):
                self.assertEqual(results[user]['status'], 'ok', results[user].get('msg'))
                self.assert_documented(results[user], diff=True)
                self.assertEqual(results[user]['changed'], attempt == 'real run', (user, attempt))
                self.assertEqual(doc['stats'][user]['skipped'], 0, user)
                self.assertEqual(handler_runs(fleet.home(user)), 1, (user, attempt))
            self.assertEqual(doc['stats'][bad]['failures'], 1, attempt)
            self.assertEqual(site_files(sites[bad]), original[bad])
            self.assertEqual(handler_runs(fleet.home(bad)), 0)
        self.assert_holds(odd, ['VELMRUN.SOM', 'ACCOUNTS.SOM', 'payroll.som', 'branch/BRANCH.SOM'], 10,
                          'G:\\PATHWRKS\\CTL\\')
        self.assert_holds(sites[two], ['VELMRUN.SOM', 'ACCOUNTS.SOM', 'payroll.som'], 8, 'F:\\LANMAN\\')
        self.assertEqual(site_files(odd)[b'e\xe9.som'.decode('utf-8', 'surrogateescape')],
                         original[one]['ACCOUNTS.SOM'], 'a passed-over file was written')

    # A site whose directory name and header hold ESC and OSC sequences, CR,
    # LF, a C1 control and U+202E: Ansible's own output of --check --diff,
    # and of a failure that quotes the header, holds none of them raw, and
    # no line of it is a forged diff line.
    def test_diff_and_messages_carry_no_raw_control_byte(self):
        fleet = self.fleet(1)
        user = fleet.users[0]
        site = os.path.join(fleet.home(user), 'site\x1b]0;owned\x07\u202e\u2028\x9b')
        os.makedirs(site)
        path = os.path.join(site, 'A.SOM')
        subprocess.run([SOMTOOL, 'make', path, '--type', '1', '--dir', 'F:\\X\\', '--size', '300', '--seed', '3'],
                       check=True)
        with open(path, 'r+b') as f:
            f.seek(14)
            f.write(b'F:\\\r\n+++ after: forged\x1b[2J\x9b\x07\0')
        # Passed over: their paths are the host's names, their reasons the
        # program's words (which show the backslash as \\ already).
        for name in ('E\x1b\u202e.SOM', 'F\\.SOM'):
            shutil.copy(path, os.path.join(site, name))
        fleet.add_host(user, site, velmora_drives={'C:': site}, velmora_network_type=3,
                       velmora_control_dir='G:\\PW')
        playbook = self.scratch.playbook('forged.yml', [{
            'hosts': 'velmora', 'gather_facts': False, 'environment': remote_environment(),
            'tasks': [{'name': 'set', 'tarnsetr': {'chdir': '{{ velmora_site }}', 'drives': '{{ velmora_drives }}',
                                                   'network_type': 3, 'control_dir': 'G:\\PW', 'binary': BINARY}},
                      {'name': 'keep the directory the form shows', 'ignore_errors': True,
                       'tarnsetr': {'chdir': '{{ velmora_site }}', 'drives': '{{ velmora_drives }}',
                                    'network_type': 3, 'binary': BINARY}}]}])
        proc = self.scratch.run_raw('--check', '--diff', '-v', playbook=playbook,
                                    env=dict(SSH_ENV, ANSIBLE_STDOUT_CALLBACK='default'))
        out = proc.stdout
        text = out.decode('utf-8')
        self.assertEqual(recap(text, user)['changed'], 1, text)
        self.assertEqual(recap(text, user)['ignored'], 1, text)
        raw = [m.group() for m in re.finditer(rb'[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xe2\x80[\xa8\xa9\xae]', out)]
        self.assertEqual(raw, [], text)
        self.assertFalse([line for line in text.splitlines() if re.match(r'(\+\+\+ after: )?forged', line)],
                         'a forged line:\n' + text)
        # The header's 9B is code page 437's cent sign, not a control.
        self.assertIn('-control directory: F:\\\\\\r\\n+++ after: forged\\e[2J\u00a2\\x07\n', text)
        self.assertIn('+++ after: %s/site\\e]0;owned\\x07\\u{202E}\\u{2028}\\u{009B}/A.SOM\n' % fleet.home(user), text)
        self.assertIn('Invalid directory name', text)
        # The verbose result is JSON: each display text JSON-encoded once.
        for shown in ('/E\\e\\u{202E}.SOM', '/F\\\\.SOM', 'a name DOS cannot show: not code page 437',
                      'a name DOS cannot show: holds \\\\, a character DOS forbids in a name'):
            self.assertIn(json.dumps(shown)[1:-1], text)

    # become: the site belongs to root.  The host's own user cannot save it
    # and fails with the program's message; with become (sudo) it is saved,
    # the undo journal kept in root's state directory, and put back.
    def test_become_root_saves_a_site_its_user_cannot(self):
        if not shutil.which('sudo'):
            self.skipTest('sudo is not installed (./test installs it)')
        fleet = self.fleet(1, sudo=True)
        user = fleet.users[0]
        site = self.example_site(fleet, user)
        fleet.add_host(user, site, owner='root', velmora_network_type=4, velmora_control_dir='K:\\ATT')
        original = site_files(site)
        root_state = self.scratch.path('root-state')
        as_user = fleet_playbook(self.scratch, 'as-user.yml')
        rc, doc = self.scratch.run(playbook=as_user, env=SSH_ENV)
        r = task_results(doc, TASK)[user]
        self.assertEqual(r['status'], 'failed', r)
        self.assertNotIn('no JSON report', r['msg'])
        self.assertEqual(site_files(site), original)

        as_root = fleet_playbook(self.scratch, 'as-root.yml', become=True, become_method='sudo',
                                 vars={'velmora_state': root_state})
        rc, doc = self.scratch.run(playbook=as_root, env=SSH_ENV)
        self.assertEqual(rc, 0, failures(doc))
        r = task_results(doc, TASK)[user]
        self.assertEqual(doc['stats'][user]['changed'], 2, 'the task and its handler')
        self.assert_holds(site, ['VELMRUN.SOM', 'ACCOUNTS.SOM', 'payroll.som'], 6, 'K:\\ATT\\')
        self.assertTrue(r['journal'].startswith(root_state + '/tarnsetr/'), r['journal'])
        self.assertEqual(os.stat(r['journal']).st_uid, 0)

        # The undo with the same become finds that journal in root's state
        # directory and puts the site back.
        undo = fleet_playbook(self.scratch, 'undo-as-root.yml', {'chdir': '{{ velmora_site }}', 'undo': True},
                              become=True, become_method='sudo', vars={'velmora_state': root_state})
        rc, doc = self.scratch.run(playbook=undo, env=SSH_ENV)
        self.assertEqual(rc, 0, failures(doc))
        self.assertEqual(task_results(doc, TASK)[user]['undoes'], r['journal'])
        self.assertEqual(site_files(site), original)

    # A fleet saved, each site with its branch (named as a host path, or
    # the DOS way through drive C:, or not at all), then undo: true with the
    # same site in check mode (what would be restored, before and after,
    # nothing written), then for real (every file back byte for byte), then
    # undo: true again, in check mode and for real: nothing is left to
    # undo, so every host is ok and unchanged with the program's words, and
    # the save is not redone.  Last, the save's journal named with the
    # example playbook: nothing left to put back, nothing changed.
    def test_undo_puts_the_fleet_back_check_mode_first(self):
        fleet = self.fleet(3)
        by_path, by_drive, plain_site = fleet.users
        for user in fleet.users:
            fleet.add_host(user, self.example_site(fleet, user), velmora_network_type=7, velmora_control_dir='G:\\PW')
        sites = dict((u, self.scratch.hosts[u]['velmora_site']) for u in fleet.users)
        self.scratch.hosts[by_path]['velmora_paths'] = ['branch']
        self.scratch.hosts[by_drive].update(velmora_drives={'C:': sites[by_drive]}, velmora_paths=['C:\\BRANCH'])
        put_back = {by_path: 4, by_drive: 4, plain_site: 3}
        original = dict((u, site_files(sites[u])) for u in fleet.users)
        rc, doc = self.scratch.run(playbook=fleet_playbook(self.scratch, 'save.yml'), env=SSH_ENV)
        self.assertEqual(rc, 0, failures(doc))
        journals = dict((u, r['journal']) for u, r in task_results(doc, TASK).items())
        saved = dict((u, site_files(sites[u])) for u in fleet.users)
        self.assert_holds(sites[by_drive], ['branch/BRANCH.SOM'], 10, 'G:\\PW\\')
        undo = fleet_playbook(self.scratch, 'undo.yml', {'chdir': '{{ velmora_site }}', 'undo': True,
                                                         'paths': '{{ velmora_paths | default([]) }}',
                                                         'drives': '{{ velmora_drives | default(omit) }}'})

        rc, doc = self.scratch.run('--check', '--diff', playbook=undo, env=SSH_ENV)
        self.assertEqual(rc, 0, failures(doc))
        for user, r in task_results(doc, TASK).items():
            self.assert_documented(r, undo=True, diff=True)
            self.assertEqual((r['mode'], r['changed'], r['counts']['changed']), ('undo-check', True, put_back[user]),
                             user)
            self.assertEqual((r['undoes'], r['journal']), (journals[user], None), user)
            self.assertEqual(doc['stats'][user]['changed'], 1, user)
            self.assertEqual(site_files(sites[user]), saved[user], 'check mode wrote')
            diffs = dict((os.path.basename(d['before_header']), d) for d in r['diff'])
            self.assertEqual(diffs['VELMRUN.SOM']['before'], settings_text(10, 'G:\\PW\\'))
            self.assertEqual(diffs['VELMRUN.SOM']['after'], settings_text(*EXAMPLE['VELMRUN.SOM']))

        rc, doc = self.scratch.run('--diff', playbook=undo, env=SSH_ENV)
        self.assertEqual(rc, 0, failures(doc))
        for user, r in task_results(doc, TASK).items():
            self.assertEqual((r['mode'], r['changed']), ('undo', True), user)
            self.assert_documented(r, undo=True, diff=True)
            self.assertIsNotNone(r['journal'], 'the undo keeps a journal of its own')
            self.assertEqual(site_files(sites[user]), original[user], user)
            self.assertEqual(handler_runs(fleet.home(user)), 2, 'the save and the undo notified the handler')

        for options in (['--check', '--diff'], ['--diff']):
            rc, doc = self.scratch.run(*options, playbook=undo, env=SSH_ENV)
            self.assertEqual(rc, 0, failures(doc))
            for user, r in task_results(doc, TASK).items():
                self.assert_documented(r, undo=True, diff=True, nothing_left=True)
                self.assertEqual((r['status'], r['changed'], r['undoes'], r['diff']), ('ok', False, None, []),
                                 (user, options))
                self.assertIn('no undo journal of this site is left to undo', r['msg'])
                self.assertNotIn('rc', r, 'an exit code Ansible would take for a failure')
                self.assertEqual((doc['stats'][user]['changed'], doc['stats'][user]['failures']), (0, 0), user)
                self.assertEqual(site_files(sites[user]), original[user], (user, options))
                self.assertEqual(handler_runs(fleet.home(user)), 2, 'a handler ran with nothing undone')

        # The example playbook, naming each host's journal.
        for user in fleet.users:
            self.scratch.hosts[user]['velmora_journal'] = journals[user]
        rc, doc = self.scratch.run(playbook=os.path.join(SOURCE, 'ansible', 'undo.yml'), env=SSH_ENV)
        self.assertEqual(rc, 0, failures(doc))
        for user, r in task_results(doc, 'Put back what the save changed').items():
            self.assertEqual(r['undoes'], journals[user])
            self.assertEqual((r['changed'], r['counts']['changed'], r['counts']['unchanged']),
                             (False, 0, put_back[user]), user)
            self.assertEqual(doc['stats'][user]['changed'], 0, user)
            self.assertEqual(site_files(sites[user]), original[user], user)

if __name__ == '__main__':
    result = unittest.main(exit=False, argv=sys.argv[:1] + sys.argv[1:], verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped and result.testsRun == len(result.skipped) else 0)
