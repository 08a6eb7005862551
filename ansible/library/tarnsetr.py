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
  - With I(undo), puts back instead what a save changed, from its undo
    journal, as C(tarnsetr --undo) does in the site's directory.
  - Each host reports C(changed) only when at least one header byte changed
    (or, in check mode, would change), so a second run with the same
    settings reports nothing changed.
  - The program's own JSON report gives the result; the module never reads
    or writes a SOM file itself.
  - Every text taken from the host (paths, header settings, the program's
    messages) is returned as display text, so that no control or format
    character reaches the controller's terminal (see the notes).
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
      - With I(undo), the same directories (and I(drives)) as the save's
        pick the site whose newest save is put back; not given with
        I(journal), which names its files itself.
    type: list
    elements: str
    default: []
  chdir:
    description:
      - The directory the run starts in, the site. The program always
        searches its current directory too, last, so this must be given.
      - When the host cannot enter it, the host fails with the system's
        reason; a directory it can enter but not read (a share whose
        connection is lost) is left to the program, whose device-error
        message is then the host's.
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
  undo:
    description:
      - Put back what the newest save of this site changed, from its undo
        journal (C(tarnsetr --undo) run in I(chdir), with I(paths) and
        I(drives) as for the save), instead of setting anything.
      - The site is I(paths), then I(chdir); give the ones the save was
        given, so that the undo takes that save's journal.
      - When every save of the site is undone already (or none was made),
        there is nothing to put back; the host is then ok and unchanged,
        and I(msg) says so, so a second undo does not redo the save.
      - A file is put back only when it still holds what that save wrote;
        any other is left alone, listed in I(passed_over), and fails the
        host.
      - Left out or false, the settings are set.
    type: bool
  journal:
    description:
      - The undo journal to put back, instead of the newest; implies
        I(undo).
    type: path
  report:
    description:
      - Which files I(files) lists. C(changed) lists those that changed (in
        check mode, would change) and I(counts) counts them all; C(all)
        lists every file found.
    type: str
    choices: [changed, all]
    default: changed
  binary:
    description:
      - The tarnsetr program to run, a path (C(~) expanded) or a name looked
        up in the remote C(PATH).
    type: path
    default: tarnsetr
notes:
  - At least one of I(network_type), I(control_dir), I(undo) and I(journal)
    must be given; I(undo) and I(journal) go with neither setting, and
    I(journal) not with I(paths) nor with I(undo=false).
  - The settings are checked by the program as on its form; a bad one fails
    the host with the program's own message and touches no file.
  - A real run that changes files leaves an undo journal, returned as
    I(journal), under C($XDG_STATE_HOME/tarnsetr) (by default
    C(~/.local/state/tarnsetr)); I(undo) or I(journal) put back what it
    changed.
  - "Display text: a backslash is doubled; ESC, tab, line feed and carriage
    return are C(\\e), C(\\t), C(\\n), C(\\r); the other C0 controls, DEL
    and bytes that are not UTF-8 are C(\\xNN); the C1 controls, format
    characters (Unicode category Cf, such as U+202E) and the line and
    paragraph separators are C(\\u{XXXX}), as the program shows them."
  - "The program's own words (I(msg), the reasons in I(passed_over),
    I(stderr), I(stdout)) are display text already and are returned as it
    wrote them, each escape once."
extends_documentation_fragment:
  - action_common_attributes
attributes:
  check_mode:
    support: full
    details: Runs C(tarnsetr --check) (with I(undo), C(tarnsetr --undo --check)), which writes nothing and reports what a save (an undo) would change.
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
  notify: Restart the Velmora service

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
    report: all
  check_mode: true
  diff: true
  register: preview

- name: Put back what the newest save of the site changed (the site as the save had it)
  tarnsetr:
    chdir: /srv/velmora/site
    paths:
      - branch
    undo: true

- name: Put back what one save changed
  tarnsetr:
    chdir: /srv/velmora/site
    journal: /root/.local/state/tarnsetr/2026-12-22T071500.123456Z.journal
'''

RETURN = r'''
changed:
  description: Whether at least one file's header changed (in check mode, would change), from the report's counts.
  returned: always
  type: bool
  sample: true
rc:
  description:
    - The program's exit code (0 saved, or in check mode everything read and a save would succeed; 1 failed; 2 Exit after a device error).
    - With I(undo), 0 when every file was (would be) put back or already held its old settings, 1 otherwise.
  returned: when the program ran, except after an undo with nothing left to undo (the program's 1 there is no failure)
  type: int
  sample: 0
msg:
  description:
    - On failure, the program's message first (its first standard error line without the leading C(tarnsetr:)), as
      display text.
    - With I(undo), when nothing was left to undo, the program's words for it (the host is ok and unchanged).
  returned: failure; with undo, when nothing was left to undo
  type: str
  sample: "Missing drive specification"
mode:
  description: What the program did, C(set) or C(check); with I(undo), C(undo) or C(undo-check).
  returned: when the program ran
  type: str
  sample: set
files:
  description:
    - The SOM files that changed (in check mode, would change), in list order, with their settings before and after;
      with I(report=all), every file found. Texts are display text.
    - With I(undo), the files looked at, C(before) as found and C(after) with the old settings back.
  returned: when the program ran
  type: list
  elements: dict
  contains:
    path:
      description: The host path of the file.
      type: str
      sample: /srv/velmora/site/VELMRUN.SOM
    dos_path:
      description: The DOS path as the program listed it (empty after an undo).
      type: str
      sample: 'C:\\SITE\\VELMRUN.SOM'
    before:
      description: The settings the file held (C(choice), C(label), C(code), C(control_dir)).
      type: dict
      sample: {"choice": 6, "label": "MS LAN Manager", "code": 8, "control_dir": 'F:\\NET\\'}
    after:
      description: The settings written (in check mode, that would be written); null when nothing was.
      type: dict
      sample: {"choice": 7, "label": "DEC Pathworks", "code": 10, "control_dir": 'G:\\PW\\'}
    changed:
      description: Whether the file's header bytes differ between before and after.
      type: bool
    differs_from_form:
      description: Whether this file's settings differed from those the form showed (the last file's).
      type: bool
passed_over:
  description:
    - Entries of the searched directories named like SOM files that the program did not list (a symbolic link, a
      directory, a name DOS cannot show), with the reason; with I(undo), the files it left alone and why.
  returned: when the program ran
  type: list
  elements: dict
  sample: [{"path": "/srv/velmora/site/link.som", "reason": "a symbolic link"}]
counts:
  description: How many files were found, changed (would change) and left unchanged; with I(undo), looked at, put back and already as they were.
  returned: when the program ran
  type: dict
  sample: {"files": 4, "changed": 3, "unchanged": 1}
journal:
  description: The undo journal of a real run that changed files (with I(undo), the undo's own, which undoes it in turn); null otherwise.
  returned: when the program ran
  type: str
  sample: /root/.local/state/tarnsetr/2026-12-22T071500.123456Z.journal
undoes:
  description: With I(undo), the journal that was (in check mode, would be) put back; null when none was found.
  returned: with undo, when the program ran
  type: str
  sample: /root/.local/state/tarnsetr/2026-12-22T071500.123456Z.journal
diff:
  description: In diff mode, for each file that changes, its settings before and after (C(before_header), C(after_header), C(before), C(after)).
  returned: in diff mode, when the program ran
  type: list
  elements: dict
cmd:
  description: The program and arguments that were run, as display text.
  returned: when the program ran or could not be started
  type: list
  elements: str
  sample: ["/usr/bin/tarnsetr", "--network-type=7", "--control-dir=G:\\\\PW", "--json", "branch"]
stderr:
  description: What the program wrote on standard error, each line as display text.
  returned: when the program ran
  type: str
stdout:
  description: What the program wrote on standard output, each line as display text, when it was not a JSON report.
  returned: on failure, when the program printed no JSON report or one without its counts
  type: str
'''

import json
import os
import re
import unicodedata

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_native, to_text
from ansible.module_utils.six import string_types

DRIVE_KEY = re.compile(r'^([A-Za-z]):?$')
NAMED = {'\\': '\\\\', '\x1b': '\\e', '\t': '\\t', '\n': '\\n', '\r': '\\r'}
# The members of the program's JSON report that hold its own words, written
# as display text already: the message and each passed-over entry's reason.
WORDS = ('message', 'reason')


def shown(text, words=False):
    """Text from the host as display text: nothing in it can move a cursor,
    set a title, end a line or turn the text around on a terminal.  Bytes
    that were not UTF-8 arrive as surrogate escapes and show as \\xNN.
    With words, the text is the program's own (its messages and reasons,
    its standard error), which it wrote as display text already: its
    backslashes stay as they are, so nothing is escaped twice, and a
    control that reached it some other way is still escaped."""
    out = []
    for ch in text:
        o = ord(ch)
        if ch == '\\' and words:
            out.append(ch)
        elif ch in NAMED:
            out.append(NAMED[ch])
        elif o < 0x20 or o == 0x7f:
            out.append('\\x%02x' % o)
        elif 0xdc80 <= o <= 0xdcff:
            out.append('\\x%02x' % (o - 0xdc00))
        elif 0x80 <= o < 0xa0 or o in (0x2028, 0x2029) or unicodedata.category(ch) in ('Cf', 'Cs'):
            out.append('\\u{%04X}' % o)
        else:
            out.append(ch)
    return ''.join(out)


def shown_lines(text):
    """The program's output as display text that keeps its line breaks."""
    return '\n'.join(shown(line, words=True) for line in text.split('\n'))


def shown_all(value, key=''):
    """Every string of a report as display text: the host's names and the
    headers' texts escaped, the program's own words (WORDS) as it wrote
    them, the lossless *_bytes fields as they are."""
    if key.endswith('_bytes'):
        return value
    if isinstance(value, string_types):
        return shown(to_text(value, errors='surrogate_or_replace'), words=key in WORDS)
    if isinstance(value, list):
        return [shown_all(v) for v in value]
    if isinstance(value, dict):
        return dict((k, shown_all(v, to_text(k))) for k, v in value.items())
    return value


def drive_arguments(module, drives):
    """--drive X:=DIR for each mapping, in letter order."""
    args = []
    seen = {}
    for key in sorted(drives or {}, key=lambda k: to_text(k).upper()):
        match = DRIVE_KEY.match(to_text(key))
        if not match:
            module.fail_json(msg="drives: %s is not a drive letter (write it as C: or C)" % shown(repr(key)))
        letter = match.group(1).upper()
        if letter in seen:
            module.fail_json(msg="drives: drive %s: is mapped twice (%s and %s)" % (
                letter, shown(repr(seen[letter])), shown(repr(key))))
        seen[letter] = key
        target = drives[key]
        if not isinstance(target, string_types) or not target:
            module.fail_json(msg="drives: drive %s: needs a host directory" % letter)
        args += ['--drive', '%s:=%s' % (letter, os.path.expanduser(target))]
    return args


def resolve_binary(module, name):
    if '/' in name:
        if not (os.path.isfile(name) and os.access(name, os.X_OK)):
            module.fail_json(msg="binary: %s is not an executable file" % shown(name))
        return name
    found = module.get_bin_path(name, required=False)
    if not found:
        module.fail_json(msg="binary: %s was not found in PATH; install TarnsetR or give its path" % shown(name))
    return found


def show_settings(settings):
    """One file's settings (already display text) as the lines a diff compares."""
    if not settings:
        return ''
    choice = settings.get('choice')
    if choice is None:
        kind = 'none (code %s)' % settings.get('code')
    else:
        kind = '%s (%s, code %s)' % (choice, settings.get('label'), settings.get('code'))
    return 'network type: %s\ncontrol directory: %s\n' % (kind, settings.get('control_dir'))


def file_diffs(files):
    return [{'before_header': f.get('path'), 'after_header': f.get('path'),
             'before': show_settings(f.get('before')), 'after': show_settings(f.get('after'))}
            for f in files if f.get('changed') and f.get('after')]


def first_line(text):
    for line in text.splitlines():
        line = line.strip()
        if line:
            return line[len('tarnsetr: '):] if line.startswith('tarnsetr: ') else line
    return ''


def check_parameters(module):
    p = module.params
    for path in p['paths']:
        if not path:
            module.fail_json(msg="paths: an empty directory name")
        if path.startswith('-'):
            module.fail_json(msg="paths: %s starts with '-', which the program takes as an option, "
                                 "not a directory; write it as ./%s" % (shown(repr(path)), shown(path)))
    if p['undo'] is False and p['journal'] is not None:
        module.fail_json(msg="journal puts back what a save changed: give it without undo: false")
    undoing = bool(p['undo']) or p['journal'] is not None
    if undoing and (p['network_type'] is not None or p['control_dir'] is not None):
        module.fail_json(msg="undo puts back what a save changed: give it without network_type and control_dir")
    if p['journal'] is not None and p['paths']:
        module.fail_json(msg="journal names the files it puts back: give it without paths "
                             "(paths pick the site's newest save for undo: true)")
    return undoing


def site_arguments(module):
    """The drives and the directories that make up the site (then the
    current directory): a save searches them, and an undo or the journal
    listing takes the journals of the same site from them."""
    p = module.params
    return drive_arguments(module, p['drives']), list(p['paths'])


def command(module, binary, undoing):
    p = module.params
    drives, paths = site_arguments(module)
    argv = [binary] + drives
    if not undoing:
        if p['network_type'] is not None:
            argv.append('--network-type=%d' % p['network_type'])
        if p['control_dir'] is not None:
            argv.append('--control-dir=%s' % p['control_dir'])
    if module.check_mode:
        argv.append('--check')
    argv += ['--json'] + paths
    if undoing:
        # Last, after the site's directories; --undo=JOURNAL: a journal whose
        # name starts with - stays a journal.
        argv.append('--undo' if p['journal'] is None else '--undo=%s' % p['journal'])
    return argv


def enter_site(module, chdir):
    """The run starts in the site.  Only a directory the host cannot enter
    fails here; whatever is wrong inside it is the program's to say."""
    try:
        os.chdir(chdir)
    except OSError as e:
        module.fail_json(msg="chdir: cannot enter %s: %s" % (shown(chdir), shown(to_text(e.strerror or str(e)))))


def run(module, argv):
    """(rc, stdout, stderr) of the program, with /dev/null as its standard
    input so that nothing can wait for a key, and its words unexpanded."""
    devnull = os.open(os.devnull, os.O_RDONLY)
    os.dup2(devnull, 0)
    os.close(devnull)
    return module.run_command(argv, expand_user_and_vars=False, errors='surrogateescape')


def json_object(text):
    """The JSON object the program printed, or None."""
    try:
        value = json.loads(text)
    except ValueError:
        return None
    return value if isinstance(value, dict) else None


def nothing_left_to_undo(module, binary, rc, report):
    """Whether an undo of the newest save failed only because every save of
    the site is undone already (or there was none): the site's journal
    listing, asked of the program, then holds no save that is not undone."""
    if module.params['journal'] is not None or rc != 1 or report.get('undoes') is not None:
        return False
    if report.get('files') or report.get('skipped') or report.get('refused'):
        return False
    drives, paths = site_arguments(module)
    listed, out, _ = run(module, [binary] + drives + paths + ['--journals', '--json'])
    listing = json_object(out) if listed == 0 else None
    journals = listing.get('journals') if listing else None
    if not isinstance(journals, list):
        return False
    return not [j for j in journals if isinstance(j, dict) and j.get('kind') == 'save' and not j.get('undone')]


def main():
    module = AnsibleModule(
        argument_spec=dict(
            paths=dict(type='list', elements='str', default=[]),
            chdir=dict(type='path', required=True),
            drives=dict(type='dict'),
            network_type=dict(type='int', choices=list(range(1, 10))),
            control_dir=dict(type='str'),
            undo=dict(type='bool'),
            journal=dict(type='path'),
            report=dict(type='str', choices=['changed', 'all'], default='changed'),
            binary=dict(type='path', default='tarnsetr'),
        ),
        required_one_of=[('network_type', 'control_dir', 'undo', 'journal')],
        required_if=[('undo', False, ('network_type', 'control_dir', 'journal'), True)],
        mutually_exclusive=[('journal', 'network_type'), ('journal', 'control_dir')],
        supports_check_mode=True,
    )
    undoing = check_parameters(module)
    binary = resolve_binary(module, module.params['binary'])
    argv = command(module, binary, undoing)
    enter_site(module, module.params['chdir'])
    try:
        rc, out, err = run(module, argv)
    except OSError as e:
        module.fail_json(msg="%s (could not run %s)" % (shown(to_native(e)), shown(argv[0])), cmd=shown_all(argv))
    stderr = shown_lines(err)
    cmd = shown_all(argv)

    raw = json_object(out)
    if raw is None:
        module.fail_json(msg="%s (%s gave no JSON report, exit code %d)" % (
            shown(first_line(err), words=True) or 'no message', cmd[0], rc),
            rc=rc, cmd=cmd, stdout=shown_lines(out), stderr=stderr)
    report = shown_all(raw)

    counts = report.get('counts')
    if not isinstance(counts, dict) or not isinstance(counts.get('changed'), int):
        module.fail_json(msg="the report of %s has no count of changed files" % cmd[0],
                         rc=rc, cmd=cmd, stdout=shown_lines(out), stderr=stderr)
    found = report.get('files') or []
    result = dict(
        changed=counts['changed'] > 0,
        rc=rc,
        mode=report.get('mode'),
        files=found if module.params['report'] == 'all' else [f for f in found if f.get('changed')],
        passed_over=report.get('skipped') or [],
        counts=counts,
        journal=report.get('journal'),
        cmd=cmd,
        stderr=stderr,
    )
    if undoing:
        result['undoes'] = report.get('undoes')
    if module._diff:
        result['diff'] = file_diffs(found)
    message = report.get('message') or shown(first_line(err), words=True)
    if undoing and nothing_left_to_undo(module, binary, rc, raw):
        # An undo with nothing left to put back is done: the host is ok and
        # unchanged, and the program's exit code 1 is not returned, as
        # Ansible would take it for a failure.
        del result['rc']
        module.exit_json(msg=message or 'nothing left to undo', **result)
    if rc != 0:
        module.fail_json(msg=message or 'tarnsetr ended with exit code %d' % rc, **result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
