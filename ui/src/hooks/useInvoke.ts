import { useCallback, useState } from 'react';
import { callBackend, errorText } from '../native/backend';
import type { BackendArgs, BackendMethod, BackendResult } from '../native/commands';

/** callBackend with the last result, a loading flag and the last error's text. */
export function useInvoke() {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [data, setData] = useState<unknown>(null);

  const invoke = useCallback(async <K extends BackendMethod>(name: K, args?: BackendArgs<K>) => {
    setLoading(true);
    setError(null);
    try {
      const result: BackendResult<K> = await callBackend(name, args);
      setData(result);
      return result;
    } catch (e) {
      setError(errorText(e));
      throw e;
    } finally {
      setLoading(false);
    }
  }, []);

  return { invoke, loading, error, data };
}
