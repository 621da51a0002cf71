// Records for the Observations screen's tests: one friction log line and
// one workspace folder, with the fields a case does not care about filled.
import type { FrictionEntry, WorkspaceFolder } from '../../api/records';

export const frictionEntry = (over: Partial<FrictionEntry>): FrictionEntry => ({
  ts: 1_700_000_000,
  date: '2023-11-14',
  sid: 's1',
  surface: 'project',
  project: null,
  source: 'signal',
  category: 'tooling',
  tool: null,
  description: 'command not found',
  evidence: null,
  ...over,
});

export const workspaceFolder = (name: string, over: Partial<WorkspaceFolder> = {}): WorkspaceFolder => ({
  brief: null,
  cloud_id: null,
  fileCount: 0,
  isProject: true,
  name,
  path: `/w/${name}`,
  sharing: null,
  status: null,
  title: null,
  ...over,
});
