import { useEffect, useRef, useState } from 'react';
import { Logo } from '../components/Logo';
import { Modal } from '../components/Modal';
import { formatAccountToken } from '../lib/format';
import { callBackend, errorText } from '../native/backend';
import type { SenderInfo } from '../native/types';
import { SenderInfoForm } from './SenderInfoForm';

export const NEXT_STEP_DELAY_MS = 1200;
export const COMPLETE_DELAY_MS = 800;
export const FAX_USER_PLACEHOLDER = '201@pharmacy.fax.example.com';

type Message = { type: 'success' | 'error'; text: string } | null;

const input =
  'w-full rounded-lg border border-border bg-background px-3 py-2 text-sm text-text-primary placeholder:text-text-muted disabled:opacity-60';
const caption = 'mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted';
const primary =
  'w-full rounded-lg bg-accent px-4 py-2 text-sm font-semibold text-white hover:bg-accent-hover disabled:opacity-50';
const link = 'text-sm text-text-secondary underline hover:text-text-primary disabled:opacity-50';

/** First-run dialog: connect the account, then the sender details of the cover sheet. */
export function SetupWizard({ onComplete, onDemoMode }: { onComplete: () => void; onDemoMode?: () => void }) {
  const [step, setStep] = useState<1 | 2>(1);
  const [faxUser, setFaxUser] = useState('');
  const [token, setToken] = useState('');
  const [connecting, setConnecting] = useState(false);
  const [message, setMessage] = useState<Message>(null);
  const [sender, setSender] = useState<SenderInfo>({ company: '', address: '', phone: '', email: '' });
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const connected = step === 1 && message?.type === 'success';
  const senderUsable = sender.company.trim() !== '' || sender.address.trim() !== '';
  const blank = !faxUser.trim() || !token.trim();

  const connect = async () => {
    if (blank) {
      setMessage({ type: 'error', text: 'Both fields are required.' });
      return;
    }
    setConnecting(true);
    setMessage(null);
    try {
      const r = await callBackend('initialize_session', { domain: faxUser.trim(), token: token.trim() });
      if (r?.ok === true) {
        setMessage({ type: 'success', text: 'Account connected! Next, set up your cover sheet…' });
        timers.current.push(setTimeout(() => setStep(2), NEXT_STEP_DELAY_MS));
      } else {
        setMessage({ type: 'error', text: r?.error || 'Connection failed. Check your credentials.' });
      }
    } catch (e) {
      setMessage({ type: 'error', text: errorText(e) });
    } finally {
      setConnecting(false);
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      await callBackend('save_cover_config', { sender_info: sender });
      setSaved(true);
      timers.current.push(setTimeout(onComplete, COMPLETE_DELAY_MS));
    } catch {
      onComplete();
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal layer="z-[70]" label="Setup" className="w-full max-w-[28rem] p-6">
      <div className="mb-5 flex justify-center gap-2" aria-hidden>
        <span data-testid="step-dot" className={`h-2 w-2 rounded-full ${step === 1 ? 'bg-accent' : 'bg-border'}`} />
        <span data-testid="step-dot" className={`h-2 w-2 rounded-full ${step === 2 ? 'bg-accent' : 'bg-border'}`} />
      </div>
      {step === 1 ? (
        <div className="space-y-4">
          <div className="flex flex-col items-center text-center">
            <Logo size={64} />
            <h2 className="mt-3 text-xl font-semibold text-text-primary">Welcome to Quorvel</h2>
            <p className="mt-1 text-sm text-text-secondary">
              Let’s connect your account so you can start sending and receiving faxes.
            </p>
          </div>
          <label className="block">
            <span className={caption}>Fax User (Domain)</span>
            <input
              type="text"
              className={`${input} font-mono`}
              placeholder={FAX_USER_PLACEHOLDER}
              value={faxUser}
              disabled={connected}
              onChange={(e) => setFaxUser(e.target.value)}
            />
          </label>
          <label className="block">
            <span className={caption}>Authentication Token</span>
            <input
              type="password"
              className={`${input} w-48 font-mono tracking-widest`}
              style={{ width: '12rem' }}
              placeholder="XXXXX-XXXXX"
              // No maxLength: the web view would cut a pasted "Token: 12345-67890" to its first
              // 11 characters before the formatter, which already holds the field to 11, sees it.
              value={token}
              disabled={connected}
              onChange={(e) => setToken(formatAccountToken(e.target.value))}
            />
          </label>
          {message && (
            <div
              role={message.type === 'error' ? 'alert' : 'status'}
              className={`rounded-lg px-3 py-2 text-sm ${
                message.type === 'error' ? 'bg-error/10 text-error' : 'bg-success/10 text-success'
              }`}
            >
              {message.text}
            </div>
          )}
          <button type="button" className={primary} disabled={connecting || connected || blank} onClick={() => void connect()}>
            {connecting ? 'Connecting…' : connected ? 'Connected' : 'Connect'}
          </button>
          {onDemoMode && (
            <>
              <div className="flex items-center gap-3 text-xs text-text-muted">
                <span className="h-px flex-1 bg-border" />
                or
                <span className="h-px flex-1 bg-border" />
              </div>
              <button
                type="button"
                disabled={connected}
                onClick={onDemoMode}
                className="w-full rounded-lg border border-dashed border-accent px-4 py-2 text-sm font-semibold text-accent hover:bg-accent/10 disabled:opacity-50"
              >
                Try Demo
              </button>
            </>
          )}
          <div className="text-center">
            <button type="button" className={link} disabled={connected} onClick={() => setStep(2)}>
              Skip for now
            </button>
          </div>
        </div>
      ) : (
        <div className="space-y-4">
          <div className="text-center">
            <h2 className="text-xl font-semibold text-text-primary">Set Up Your Cover Sheet</h2>
            <p className="mt-1 text-sm text-text-secondary">
              This information appears at the top of your fax cover sheets. You can change it anytime in settings.
            </p>
          </div>
          <SenderInfoForm value={sender} onChange={setSender} disabled={saved} />
          <button type="button" className={primary} disabled={saving || saved || !senderUsable} onClick={() => void save()}>
            {saving ? 'Saving…' : saved ? 'Saved!' : 'Save & Continue'}
          </button>
          <div className="text-center">
            <button type="button" className={link} disabled={saved} onClick={onComplete}>
              Skip for now
            </button>
          </div>
        </div>
      )}
    </Modal>
  );
}
