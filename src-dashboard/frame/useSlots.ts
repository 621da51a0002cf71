// The filled slots, handed down from the page's entry. Without a provider
// every slot is empty.
import { createContext, useContext } from 'react';
import type { FrameSlots } from './slots';

const EMPTY: FrameSlots = { screens: {}, agent: null, knowledge: null, capture: null, statusPill: null, backgroundLabel: null };

const SlotsContext = createContext<FrameSlots>(EMPTY);

export const SlotsProvider = SlotsContext.Provider;

export function useSlots(): FrameSlots {
  return useContext(SlotsContext);
}
