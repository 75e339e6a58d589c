import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

interface BatchAck {
  hasAcked: boolean;
  markAcked: () => void;
}

const BatchAckContext = createContext<BatchAck | null>(null);

/** Holds, for the rest of the application run, that the user took responsibility for batch sends. */
export function BatchAckProvider({ children }: { children: ReactNode }) {
  const [hasAcked, setHasAcked] = useState(false);
  const markAcked = useCallback(() => setHasAcked(true), []);
  const value = useMemo(() => ({ hasAcked, markAcked }), [hasAcked, markAcked]);
  return <BatchAckContext.Provider value={value}>{children}</BatchAckContext.Provider>;
}

export function useBatchAck(): BatchAck {
  const ack = useContext(BatchAckContext);
  if (!ack) throw new Error('useBatchAck must be used inside BatchAckProvider');
  return ack;
}
