# A stdout callback that prints, at the end of a playbook run, one JSON
# document with every task's result for every host (the dictionaries the
# modules returned, as Ansible passes them to its callbacks) and the
# per-host summary.  ansible-core carries no JSON callback of its own, so
# the tests bring this one.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
name: results_json
type: stdout
short_description: every task result of every host as one JSON document
description:
  - Prints one JSON object when the playbook ends, with the list C(tasks)
    (each with its C(name) and C(hosts), the result of each host, and
    C(status) ok, failed, skipped or unreachable added to it) and
    C(stats), the per-host summary.
'''

import json

from ansible.parsing.ajson import AnsibleJSONEncoder
from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'stdout'
    CALLBACK_NAME = 'results_json'

    def __init__(self, *args, **kwargs):
        super(CallbackModule, self).__init__(*args, **kwargs)
        self.tasks = []

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.tasks.append({'name': task.get_name(), 'hosts': {}})

    # A handler's results are a task of their own, not the last task's.
    def v2_playbook_on_handler_task_start(self, task):
        self.tasks.append({'name': task.get_name(), 'hosts': {}})

    def _record(self, result, status):
        if not self.tasks:
            self.tasks.append({'name': '', 'hosts': {}})
        entry = dict(result._result)
        entry['status'] = status
        self.tasks[-1]['hosts'][result._host.get_name()] = entry

    def v2_runner_on_ok(self, result, **kwargs):
        self._record(result, 'ok')

    def v2_runner_on_failed(self, result, ignore_errors=False, **kwargs):
        self._record(result, 'failed')

    def v2_runner_on_skipped(self, result, **kwargs):
        self._record(result, 'skipped')

    def v2_runner_on_unreachable(self, result, **kwargs):
        self._record(result, 'unreachable')

    def v2_playbook_on_stats(self, stats):
        summary = dict((host, stats.summarize(host)) for host in sorted(stats.processed))
        self._display.display(json.dumps({'tasks': self.tasks, 'stats': summary},
                                         cls=AnsibleJSONEncoder, indent=1, sort_keys=True))
