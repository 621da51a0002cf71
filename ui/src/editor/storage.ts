// Where the editor keeps a file's versions and its assistant chat.
//
// Beside most files that is the `.config` folder of the file's folder. In a
// collection folder, though, `.config` is the collection's settings file, so
// no folder can be made there and nothing would ever be kept for a card:
// there the editor uses `.editor/` instead, which the sync, the card listing
// and the editor's own file panel leave alone.
import { invoke } from '../bridge';

export function folderOf(path: string): string {
  const i = path.lastIndexOf('/');
  return i <= 0 ? (i === 0 ? '/' : '.') : path.slice(0, i);
}

export function nameOf(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

// The version folder's name: djb2 over the name's UTF-16 code units, modulo
// 2^32, in lowercase hexadecimal.
export function djb2Name(name: string): string {
  let h = 5381;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 33) + name.charCodeAt(i)) >>> 0;
  return h.toString(16);
}

// `<folder>/.editor` when the folder holds a `.config` file, else
// `<folder>/.config`. A folder named `.config` cannot be read as a file, so
// a successful read means the collection's settings file.
export async function storageRoot(filePath: string): Promise<string> {
  const folder = folderOf(filePath);
  const sep = folder.endsWith('/') ? '' : '/';
  try {
    await invoke('read_local_file', { path: `${folder}${sep}.config` });
    return `${folder}${sep}.editor`;
  } catch {
    return `${folder}${sep}.config`;
  }
}

// The file's version folder (holding `entries.json` and the stored texts).
export async function historyDir(filePath: string): Promise<string> {
  return `${await storageRoot(filePath)}/history/${djb2Name(nameOf(filePath))}`;
}

// The file's chat file: its name less a trailing ".md", plus ".json".
export async function chatFile(filePath: string): Promise<string> {
  return `${await storageRoot(filePath)}/chat/${nameOf(filePath).replace(/\.md$/, '')}.json`;
}
