// The two calls the editor page makes to the portal itself, with the
// portal address of the settings and the signed-in user's token.
import type { DocumentBlock } from '../types';
import type { ChatRequest } from './chat';
import { readEvents, type StreamEvent } from './stream';

export interface PortalAccess {
  base: string; // the settings' `dashboard_url`
  token: string;
}

function url(access: PortalAccess, route: string): string {
  return `${access.base.replace(/\/+$/, '')}/api/v1/editor/${route}`;
}

function post(access: PortalAccess, route: string, body: unknown, signal?: AbortSignal): Promise<Response> {
  return fetch(url(access, route), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${access.token}` },
    body: JSON.stringify(body),
    signal,
  });
}

// Sends one chat request and hands over the answer's events as they come.
// Rejects with "HTTP {status}: {text}" for a failed answer, "No response
// body" for an answer without one, and the abort error when cancelled.
export async function streamChat(access: PortalAccess, request: ChatRequest, signal: AbortSignal, onEvent: (e: StreamEvent) => void): Promise<void> {
  const res = await post(access, 'chat', request, signal);
  if (!res.ok) throw new Error(`HTTP ${res.status}: ${res.statusText}`);
  if (!res.body) throw new Error('No response body');
  await readEvents(res.body, onEvent);
}

// The service asked for the document during an answer; its reply is not
// read, and a failure only reaches the console.
export function provideDocument(access: PortalAccess, conversationId: string, blocks: DocumentBlock[]): void {
  post(access, 'provide-document', { conversation_id: conversationId, blocks })
    .then((res) => {
      if (!res.ok) console.error(`[assistant] provide-document: HTTP ${res.status}`);
    })
    .catch((e) => console.error('[assistant] provide-document failed', e));
}
