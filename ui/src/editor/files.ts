// The editor page's file commands: the opened file and the version store.
import { invokeCommand } from '../client';
import type { VersionStore } from './versions';

export function readFile(path: string): Promise<string> {
  return invokeCommand<string>('read_local_file', { path });
}

export async function writeFile(path: string, content: string): Promise<void> {
  await invokeCommand('write_local_file', { path, content });
}

export const fileStore: VersionStore = {
  read: (path) => readFile(path).then((v) => (typeof v === 'string' ? v : null), () => null),
  write: writeFile,
  remove: async (path) => {
    await invokeCommand('delete_local_file', { path });
  },
};
