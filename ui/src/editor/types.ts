// What the card editor page and its assistant panel share: the file tree of
// `list_local_files`, the edit proposal the portal's editor service sends,
// and the operations the editor offers the panel.

export interface FileRecord {
  name: string;
  path: string;
  type: 'card' | 'source';
}

export interface CollectionRecord {
  name: string;
  path: string;
  // Empty when the collection's `.config` does not give one.
  callbackId: string;
  files: FileRecord[];
}

export interface TeamRecord {
  team: string;
  collections: CollectionRecord[];
}

// One edit of a proposal; `blockIndex` is a top-level block of the document
// as it was sent to the service.
export interface Edit {
  blockIndex: number;
  action: 'replace' | 'insert' | 'delete';
  newText?: string;
}

// One top-level block as Markdown, trimmed.
export interface DocumentBlock {
  index: number;
  text: string;
}

// Top-level block indices, inclusive; absent when the selection is empty.
export interface BlockRange {
  startBlock: number;
  endBlock: number;
  blockCount: number;
}

// What the editor of the open file lets the assistant panel do. The panel
// is created anew for each opened file, so these always act on that file.
export interface EditorOps {
  // Every top-level block, or only those of `range` when given.
  documentText(range?: BlockRange | null): DocumentBlock[];
  selectedRange(): BlockRange | null;
  clearSelection(): void;
  // Shows the edits as tracked changes; the proposal is then pending.
  applyProposal(edits: Edit[]): Promise<void>;
  acceptProposal(): Promise<void>;
  rejectProposal(): Promise<void>;
}

export interface AssistantPanelProps {
  // The open file's full path; null when no file is open.
  filePath: string | null;
  collection: CollectionRecord | null;
  // Whether a proposal is shown in the document and waits for a decision.
  proposalPending: boolean;
  ops: EditorOps | null;
}
