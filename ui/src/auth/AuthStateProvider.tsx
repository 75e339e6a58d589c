import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { callBackend, onEvent } from '../native/backend';
import type { Lifecycle } from '../native/types';
import { needsUserAction } from './lifecycle';

export interface AuthStateValue {
  lifecycle: Lifecycle;
  isAuthenticated: boolean;
  userActionRequired: boolean;
  lastTransitionReason: string;
}

const AuthStateContext = createContext<AuthStateValue | null>(null);

export function useAuthState(): AuthStateValue {
  const value = useContext(AuthStateContext);
  if (!value) throw new Error('useAuthState must be used within AuthStateProvider');
  return value;
}

/** The page's copy of the core's authentication lifecycle. */
export function AuthStateProvider({ children }: { children: ReactNode }) {
  const [lifecycle, setLifecycle] = useState<Lifecycle>({ state: 'unknown' });
  const [lastTransitionReason, setLastTransitionReason] = useState('');

  useEffect(() => {
    let gone = false;
    callBackend('get_app_state').then(
      (s) => {
        if (gone) return;
        if (s?.validation_status === true && s.has_bearer_token === true) setLifecycle({ state: 'authenticated' });
        else if (s?.validation_status === true) setLifecycle({ state: 'authenticating' });
        else setLifecycle({ state: 'uninitialized' });
      },
      () => {
        if (!gone) setLifecycle({ state: 'unknown' });
      },
    );
    const stop = onEvent('auth_state_changed', (change) => {
      if (change?.to && typeof change.to === 'object') setLifecycle({ ...change.to });
      if (typeof change?.reason === 'string' && change.reason) setLastTransitionReason(change.reason);
    });
    return () => {
      gone = true;
      stop();
    };
  }, []);

  const value = useMemo<AuthStateValue>(
    () => ({
      lifecycle,
      isAuthenticated: lifecycle.state === 'authenticated' || lifecycle.state === 'refreshing',
      userActionRequired: needsUserAction(lifecycle),
      lastTransitionReason,
    }),
    [lifecycle, lastTransitionReason],
  );
  return <AuthStateContext.Provider value={value}>{children}</AuthStateContext.Provider>;
}
