import type { SenderInfo } from '../native/types';

const input =
  'w-full rounded-lg border border-border bg-background px-3 py-2 text-sm text-text-primary placeholder:text-text-muted disabled:opacity-60';
const caption = 'mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted';

/** The sender block printed at the top of cover sheets. */
export function SenderInfoForm({
  value,
  onChange,
  disabled,
}: {
  value: SenderInfo;
  onChange: (next: SenderInfo) => void;
  disabled?: boolean;
}) {
  const field = (key: keyof SenderInfo) => ({
    value: value[key],
    disabled,
    onChange: (e: { target: { value: string } }) => onChange({ ...value, [key]: e.target.value }),
    className: input,
  });
  return (
    <div className="space-y-3">
      <label className="block">
        <span className={caption}>Company / Organization Name</span>
        <input type="text" placeholder="Acme Corporation" {...field('company')} />
      </label>
      <label className="block">
        <span className={caption}>Address</span>
        <input type="text" placeholder="123 Main St, Suite 100" {...field('address')} />
      </label>
      <div className="grid grid-cols-[repeat(auto-fit,minmax(18rem,1fr))] gap-3">
        <label className="block">
          <span className={caption}>Phone</span>
          <input type="tel" placeholder="(555) 123-4567" {...field('phone')} />
        </label>
        <label className="block">
          <span className={caption}>Email</span>
          <input type="email" placeholder="frontdesk@example-pharmacy.com" {...field('email')} />
        </label>
      </div>
    </div>
  );
}
