// A decision request for the tests, with the fields a case does not care
// about filled.
import type { DecisionRequest } from '../../api/records';

export function request(over: Partial<DecisionRequest> = {}): DecisionRequest {
  return {
    id: 11,
    status: 'open',
    revision: 3,
    title: 'Extra licence',
    context: null,
    amount: null,
    currency: null,
    answer: null,
    createdAt: '2026-12-14T09:00:00Z',
    answeredAt: null,
    undoUntil: null,
    can: {},
    project: { id: 42, name: 'Beta' },
    requester: { userId: 7, name: 'Ann' },
    addressee: { userId: 8, name: 'Bo' },
    ...over,
  };
}
