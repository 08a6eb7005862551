#!/usr/bin/python
# -*- coding: utf-8 -*-
#
# Ansible module for TarnsetR: sets the network type and the network control
# directory in every SOM file of a Velmora Runtime site by running the
# installed tarnsetr program unattended and reading its JSON report.  The
# header format is the program's business: this module never reads or
# writes a SOM file itself.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: tarnsetr
short_description: Record the network settings in the SOM files of a Velmora Runtime site
description:
  - Runs the installed C(tarnsetr) program without a terminal to set the
    network type and the network control directory in the header of every
    SOM file (C(*.som) in any letter case) of the directories it searches,
    exactly as F2 on its form would.
  - The directories named in I(paths) are searched in order, then the
    current directory I(chdir), as on the command line.
  - Each host reports C(changed) only when at least one header byte changed
    (or, in check mode, would change), so a second run with the same
    settings reports nothing changed.
  - The program's own JSON report gives the result; the module never reads
    or writes a SOM file itself.
version_added: "1.0.0"
author:
  - TarnsetR developers
options:
  paths:
    description:
      - The directories to search, in order, as on the command line.
      - A host path (C(/srv/velmora/site1), C(site2/)) or a DOS path
        (C(C:\DATA), C(SUB), C(A:)); relative ones are taken from I(chdir).
      - A word starting with C(-) is an option of the program, not a
        directory, and is refused.
    type: list
    elements: str
    default: []
  chdir:
    description:
      - The directory the run starts in. The program always searches its
        current directory too, last, so this must be given.
    type: path
    required: true
  drives:
    description:
      - "DOS drive letters mapped to host directories, for instance
        C({\"C:\": /srv/site}); each becomes C(--drive C:=/srv/site)."
      - The key is a letter, with or without its colon.
      - Without a mapping for C(C:), drive C(C:) is the host root C(/).
    type: dict
  network_type:
    description:
      - The network type as chosen on the form.
      - 1 Novell, 2 3Com 3+, 3 IBM PC LAN, 4 AT&T StarGROUP, 5 Banyan,
        6 MS LAN Manager, 7 DEC Pathworks, 8 Other, 9 None.
      - Left out, the run keeps the choice the form shows.
    type: int
    choices: [1, 2, 3, 4, 5, 6, 7, 8, 9]
  control_dir:
    description:
      - The directory of the network control file, as one types it in the
        form's directory field, for instance C(G:\PATHWRKS\CTL); a backslash
        is added at its end when it has none.
      - "It must start with a drive letter and a colon, and each name in it
        has at most 8 characters, each a letter, a digit or one of
        ! @ # $ % ^ & ( ) - _ { } ~ ` and the apostrophe; with
        I(network_type=9) it may be empty."
      - Left out, the run keeps the directory the form shows.
      - In YAML, quote it with single quotes so that backslashes stay as
        they are.
    type: str
  binary:
    description:
      - The tarnsetr program to run, a path or a name looked up in the
        remote C(PATH).
    type: str
    default: tarnsetr
notes:
  - At least one of I(network_type) and I(control_dir) must be given.
  - The settings are checked by the program as on its form; a bad one fails
    the host with the program's own message and touches no file.
  - A real run that changes files leaves an undo journal, returned as
    I(journal), under C($XDG_STATE_HOME/tarnsetr) (by default
    C(~/.local/state/tarnsetr)); C(tarnsetr --undo JOURNAL) puts back what
    it changed.
extends_documentation_fragment:
  - action_common_attributes
attributes:
  check_mode:
    support: full
    details: Runs C(tarnsetr --check), which writes nothing and reports what a save would change.
  diff_mode:
    support: full
    details: Shows the settings of each file that changes, before and after.
  platform:
    platforms: posix
'''

EXAMPLES = r'''
- name: Every SOM file of the site uses DEC Pathworks, control file in G:\PATHWRKS\CTL\
  tarnsetr:
    chdir: /srv/velmora/site
    paths:
      - branch
    network_type: 7
    control_dir: 'G:\PATHWRKS\CTL'

- name: The same with the site as drive C:, naming its directories the DOS way
  tarnsetr:
    chdir: /srv/velmora/site
    drives:
      "C:": /srv/velmora/site
    paths:
      - 'C:\BRANCH'
    network_type: 7
    control_dir: 'G:\PATHWRKS\CTL'

- name: No network
  tarnsetr:
    chdir: /srv/velmora/site
    network_type: 9
    control_dir: ''

- name: See what would change, with the settings before and after
  tarnsetr:
    chdir: /srv/velmora/site
    network_type: 6
    control_dir: 'F:\LANMAN'
  check_mode: true
  diff: true
  register: preview
'''

RETURN = r'''
changed:
  description: Whether at least one file's header changed (in check mode, would change), from the report's counts.
  returned: always
  type: bool
  sample: true
rc:
  description: The program's exit code (0 saved, or in check mode everything read and a save would succeed; 1 failed; 2 Exit after a device error).
  returned: when the program ran
  type: int
  sample: 0
msg:
  description: On failure, the program's message (its standard error line without the leading C(tarnsetr:)).
  returned: failure
  type: str
  sample: "Missing drive specification"
mode:
  description: What the program did, C(set) or C(check).
  returned: when the program ran
  type: str
  sample: set
files:
  description: Every SOM file found, in list order, with its settings before and after.
  returned: when the program ran
  type: list
  elements: dict
  contains:
    path:
      description: The host path of the file.
      type: str
      sample: /srv/velmora/site/VELMRUN.SOM
    dos_path:
      description: The DOS path as the program listed it.
      type: str
      sample: 'C:\SITE\VELMRUN.SOM'
    before:
      description: The settings the file held (C(choice), C(label), C(code), C(control_dir)).
      type: dict
      sample: {"choice": 6, "label": "MS LAN Manager", "code": 8, "control_dir": 'F:\NET\'}
    after:
      description: The settings written (in check mode, that would be written); null when nothing was.
      type: dict
      sample: {"choice": 7, "label": "DEC Pathworks", "code": 10, "control_dir": 'G:\PW\'}
    changed:
      description: Whether the file's header bytes differ between before and after.
      type: bool
    differs_from_form:
      description: Whether this file's settings differed from those the form showed (the last file's).
      type: bool
skipped:
  description: Entries of the searched directories named like SOM files that were not listed, with the reason.
  returned: when the program ran
  type: list
  elements: dict
  sample: [{"path": "/srv/velmora/site/link.som", "reason": "a symbolic link"}]
counts:
  description: How many files were found, changed and left unchanged.
  returned: when the program ran
  type: dict
  sample: {"files": 4, "changed": 3, "unchanged": 1}
journal:
  description: The undo journal of a real run that changed files, for C(tarnsetr --undo); null otherwise.
  returned: when the program ran
  type: str
  sample: /root/.local/state/tarnsetr/20261222-071500-123456.journal
cmd:
  description: The program and arguments that were run.
  returned: when the program ran
  type: list
  elements: str
  sample: ["/usr/bin/tarnsetr", "--network-type=7", "--control-dir=G:\\PW", "--json", "branch"]
stderr:
  description: What the program wrote on standard error.
  returned: when the program ran
  type: str
'''

import json
import os
import re
import subprocess

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_bytes, to_native, to_text
from ansible.module_utils.six import string_types

DRIVE_KEY = re.compile(r'^([A-Za-z]):?$')


def drive_arguments(module, drives):
    """--drive X:=DIR for each mapping, in letter order."""
    args = []
    seen = {}
    for key in sorted(drives or {}, key=lambda k: to_text(k).upper()):
        match = DRIVE_KEY.match(to_text(key))
        if not match:
            module.fail_json(msg="drives: %r is not a drive letter (write it as C: or C)" % (key,))
        letter = match.group(1).upper()
        if letter in seen:
            module.fail_json(msg="drives: drive %s: is mapped twice (%r and %r)" % (letter, seen[letter], key))
        seen[letter] = key
        target = drives[key]
        if not isinstance(target, string_types) or not target:
            module.fail_json(msg="drives: drive %s: needs a host directory" % letter)
        args += ['--drive', '%s:=%s' % (letter, os.path.expanduser(target))]
    return args


def resolve_binary(module, name):
    if '/' in name:
        if not (os.path.isfile(name) and os.access(name, os.X_OK)):
            module.fail_json(msg="binary: %s is not an executable file" % name)
        return name
    found = module.get_bin_path(name, required=False)
    if not found:
        module.fail_json(msg="binary: %s was not found in PATH; install TarnsetR or give its path" % name)
    return found


def show_settings(settings):
    """One file's settings as the lines a diff compares."""
    if not settings:
        return ''
    choice = settings.get('choice')
    if choice is None:
        kind = 'none (code %s)' % settings.get('code')
    else:
        kind = '%s (%s, code %s)' % (choice, settings.get('label'), settings.get('code'))
    return 'network type: %s\ncontrol directory: %s\n' % (kind, settings.get('control_dir'))


def file_diffs(files):
    diffs = []
    for f in files:
        if f.get('changed') and f.get('after'):
            diffs.append({
                'before_header': f.get('path'),
                'after_header': f.get('path'),
                'before': show_settings(f.get('before')),
                'after': show_settings(f.get('after')),
            })
    return diffs


def failure_message(report, stderr, rc):
    if report and report.get('message'):
        return report['message']
    for line in stderr.splitlines():
        line = line.strip()
        if line:
            return line[len('tarnsetr: '):] if line.startswith('tarnsetr: ') else line
    return 'tarnsetr ended with exit code %d' % rc


def main():
    module = AnsibleModule(
        argument_spec=dict(
            paths=dict(type='list', elements='str', default=[]),
            chdir=dict(type='path', required=True),
            drives=dict(type='dict'),
            network_type=dict(type='int', choices=list(range(1, 10))),
            control_dir=dict(type='str'),
            binary=dict(type='str', default='tarnsetr'),
        ),
        supports_check_mode=True,
    )
    p = module.params

    if p['network_type'] is None and p['control_dir'] is None:
        module.fail_json(msg="give network_type, control_dir or both: there is nothing to set")
    for path in p['paths']:
        if not path:
            module.fail_json(msg="paths: an empty directory name")
        if path.startswith('-'):
            module.fail_json(msg="paths: %r starts with '-', which the program takes as an option, "
                                 "not a directory; write it as ./%s" % (path, path))
    if not os.path.isdir(p['chdir']):
        module.fail_json(msg="chdir: %s is not a directory" % p['chdir'])

    argv = [resolve_binary(module, p['binary'])]
    argv += drive_arguments(module, p['drives'])
    if p['network_type'] is not None:
        argv.append('--network-type=%d' % p['network_type'])
    if p['control_dir'] is not None:
        argv.append('--control-dir=%s' % p['control_dir'])
    if module.check_mode:
        argv.append('--check')
    argv.append('--json')
    argv += p['paths']

    # A list of words, no shell; standard input is /dev/null so that nothing
    # can wait for a key.
    with open(os.devnull, 'rb') as devnull:
        try:
            proc = subprocess.Popen([to_bytes(a, errors='surrogate_or_strict') for a in argv],
                                    cwd=to_bytes(p['chdir'], errors='surrogate_or_strict'),
                                    stdin=devnull, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    close_fds=True)
            out, err = proc.communicate()
        except OSError as e:
            module.fail_json(msg="could not run %s: %s" % (argv[0], to_native(e)), cmd=argv)
    rc = proc.returncode
    stdout = to_text(out, errors='surrogate_or_replace')
    stderr = to_text(err, errors='surrogate_or_replace')

    try:
        report = json.loads(stdout)
        if not isinstance(report, dict):
            raise ValueError('not a JSON object')
    except ValueError:
        module.fail_json(msg="%s gave no JSON report (exit code %d): %s" % (
            argv[0], rc, failure_message(None, stderr, rc)), rc=rc, cmd=argv, stdout=stdout, stderr=stderr)

    counts = report.get('counts')
    if not isinstance(counts, dict) or not isinstance(counts.get('changed'), int):
        module.fail_json(msg="the report of %s has no count of changed files" % argv[0],
                         rc=rc, cmd=argv, stdout=stdout, stderr=stderr)
    files = report.get('files') or []
    result = dict(
        changed=counts['changed'] > 0,
        rc=rc,
        mode=report.get('mode'),
        files=files,
        skipped=report.get('skipped') or [],
        counts=counts,
        journal=report.get('journal'),
        cmd=argv,
        stderr=stderr,
    )
    if module._diff:
        result['diff'] = file_diffs(files)
    if rc != 0:
        module.fail_json(msg=failure_message(report, stderr, rc), **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
