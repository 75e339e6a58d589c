"""The contrast measures the theme tests read screen pixels with (rows of (r, g, b))."""


def _luminance(rgb):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    """The WCAG contrast ratio of two colours, 1 to 21."""
    la, lb = sorted((_luminance(a), _luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def ink_contrast(with_ink, without_ink):
    """The contrast of what a control draws in its text colour (text, arrow, marks) against
    what lies under it: pixels that differ between the two pictures of the same control, one
    drawn with its text colour and one with a transparent one. 1 when nothing differs."""
    best = 1.0
    for row_a, row_b in zip(with_ink, without_ink):
        for a, b in zip(row_a, row_b):
            if a != b:
                best = max(best, contrast(a, b))
    return best


def most_common(rows):
    counts = {}
    for row in rows:
        for p in row:
            counts[p] = counts.get(p, 0) + 1
    return max(counts, key=counts.get)


def spread(rows):
    """The strongest contrast of any pixel against the picture's most common colour."""
    ground = most_common(rows)
    return max((contrast(p, ground) for row in rows for p in row), default=1.0)
