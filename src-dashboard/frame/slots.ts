// The frame's contract with what fills it: the screen of each view kind
// and the parts the frame hosts beside the screens (the agent and
// knowledge tabs, the capture dialog, the background-status pill and the
// label beside the identity block). Only types: the page's entry fills
// the slots and hands them down (frame/useSlots), so the frame itself
// imports no screen. An empty slot shows the "not available" card.
import type { ComponentType } from 'react';
import type { ScreenProps } from './types';
import type { ViewKind } from './views';

// What the frame gives an agent tab's pane.
export interface AgentSlotProps {
  tabId: string;
  cwd?: string;
  tool: 'claude' | 'codex';
  sessionId?: string;
  selected: boolean;
  refreshToken: number;
  onSession: (sessionId: string) => void;
  onApproval: (prompt: string | null) => void;
  onOpenInbox: () => void;
}

export interface KnowledgeSlotProps {
  collectionPath: string;
  label: string;
  refreshToken: number;
}

export interface CaptureSlotProps {
  onClose: () => void;
  onCaptured: () => void;
}

export interface StatusPillSlotProps {
  refreshToken: number;
  onOpenInbox: () => void;
}

// Beside the identity block: the judging service's compact notice (when
// its status asks for it and the view is not Today), else the label of the
// background analysis.
export interface BackgroundLabelSlotProps {
  refreshToken: number;
  onToday: boolean;
}

export interface FrameSlots {
  screens: Partial<Record<ViewKind, ComponentType<ScreenProps>>>;
  agent: ComponentType<AgentSlotProps> | null;
  knowledge: ComponentType<KnowledgeSlotProps> | null;
  capture: ComponentType<CaptureSlotProps> | null;
  statusPill: ComponentType<StatusPillSlotProps> | null;
  backgroundLabel: ComponentType<BackgroundLabelSlotProps> | null;
}
