import { initialOf } from './contacts';

/** The round initial shown beside a contact or a group. */
export function Avatar({ name }: { name: string }) {
  return (
    <span
      aria-hidden
      className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-accent/15 text-sm font-semibold text-accent"
    >
      {initialOf(name)}
    </span>
  );
}
