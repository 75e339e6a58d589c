export function Logo({ size }: { size: number }) {
  return (
    <img
      src="/logo.png"
      alt="Quorvel"
      width={size}
      height={size}
      draggable={false}
      style={{ width: size, height: size }}
      className="select-none object-contain"
    />
  );
}
