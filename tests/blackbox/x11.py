"""What a window manager or a user does to the application's window, through Xlib (ctypes, no
extra package): find the window of a process, ask it to close, see whether it is shown, and read
the pixels on screen (native pop-ups included, which a page screenshot does not hold)."""
import ctypes
import ctypes.util
import os

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
# XTest: input events as from the real mouse, which the web view opens its native pop-ups for.
_xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", Window), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = Window
_x.XGetSelectionOwner.restype = Window
_x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, Atom]
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = Atom
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                          ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_x.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
    ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(_Attributes)]
_x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long,
                          ctypes.POINTER(_Event)]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XGetImage.restype = ctypes.POINTER(_Image)
_x.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                         ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]

# Windows come and go while a test looks at them; Xlib's own handler would end the test on the
# first BadWindow. Errors are ignored and the call's result says what happened.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
_x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_x.XSetErrorHandler(_ERROR_HANDLER)

_CLIENT_MESSAGE = 33
_XA_WM_HINTS = 35
_STATE_HINT = 1 << 1
_IS_VIEWABLE = 2
_Z_PIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF


class Display:
    def __init__(self):
        self.dpy = _x.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.dpy:
            raise OSError(f"cannot open display {os.environ['DISPLAY']}")
        self.root = _x.XDefaultRootWindow(self.dpy)

    def atom(self, name):
        return _x.XInternAtom(self.dpy, name.encode(), False)

    def selection_owner(self, name):
        """The window that owns selection `name`, or 0."""
        return _x.XGetSelectionOwner(self.dpy, self.atom(name))

    def _pid_of(self, window):
        kind, fmt, count, rest = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        status = _x.XGetWindowProperty(self.dpy, window, self.atom("_NET_WM_PID"), 0, 1, False,
                                       6, ctypes.byref(kind), ctypes.byref(fmt),
                                       ctypes.byref(count), ctypes.byref(rest), ctypes.byref(data))
        if status != 0 or not data:
            return None
        try:
            return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
        finally:
            _x.XFree(data)

    def top_level(self):
        """Every window directly under the root, in stacking order (bottom first)."""
        return self.children(self.root)

    def windows_of(self, pid):
        """The top-level windows that process `pid` created."""
        return [w for w in self.top_level() if self._pid_of(w) == pid]

    def children(self, window):
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        n = ctypes.c_uint()
        if not _x.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                             ctypes.byref(children), ctypes.byref(n)):
            return []
        try:
            return [children[i] for i in range(n.value)]
        finally:
            if children:
                _x.XFree(children)

    def embedded_windows_of(self, pid):
        """The windows of process `pid` that another client holds inside its own (as a tray
        holds the icons it embeds): named by the process, yet not directly under the root."""
        found = []
        pending = [c for w in self.top_level() if self._pid_of(w) != pid for c in self.children(w)]
        while pending:
            w = pending.pop()
            if self._pid_of(w) == pid:
                found.append(w)
            pending.extend(self.children(w))
        return found

    def attributes(self, window):
        a = _Attributes()
        if not _x.XGetWindowAttributes(self.dpy, window, ctypes.byref(a)):
            return None
        return a

    def viewable(self, window):
        a = self.attributes(window)
        return a is not None and a.map_state == _IS_VIEWABLE

    def initial_state(self, window):
        """The state `window` asks a window manager to map it in (WM_HINTS): 1 normal,
        3 iconic; None when it names none."""
        kind, fmt, count, rest = Atom(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        status = _x.XGetWindowProperty(self.dpy, window, _XA_WM_HINTS, 0, 9, False, _XA_WM_HINTS,
                                       ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                       ctypes.byref(rest), ctypes.byref(data))
        if status != 0 or not data:
            return None
        try:
            if count.value < 3:
                return None
            hints = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))
            return hints[2] if hints[0] & _STATE_HINT else None
        finally:
            _x.XFree(data)

    def request_close(self, window):
        """What a window manager sends when the user clicks the window's close button."""
        ev = _Event()
        ev.xclient.type = _CLIENT_MESSAGE
        ev.xclient.window = window
        ev.xclient.message_type = self.atom("WM_PROTOCOLS")
        ev.xclient.format = 32
        ev.xclient.data[0] = self.atom("WM_DELETE_WINDOW")
        ev.xclient.data[1] = 0  # CurrentTime
        _x.XSendEvent(self.dpy, window, False, 0, ctypes.byref(ev))
        _x.XFlush(self.dpy)

    def click(self, x, y):
        """A left click at (x, y) on the screen."""
        _xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        _xtst.XTestFakeButtonEvent(self.dpy, 1, True, 0)
        _xtst.XTestFakeButtonEvent(self.dpy, 1, False, 0)
        _x.XFlush(self.dpy)

    def press_escape(self):
        code = _x.XKeysymToKeycode(self.dpy, 0xFF1B)
        _xtst.XTestFakeKeyEvent(self.dpy, code, True, 0)
        _xtst.XTestFakeKeyEvent(self.dpy, code, False, 0)
        _x.XFlush(self.dpy)

    def pixels(self, x, y, width, height):
        """The screen's pixels in that rectangle, as rows of (r, g, b)."""
        image = _x.XGetImage(self.dpy, self.root, x, y, width, height, _ALL_PLANES, _Z_PIXMAP)
        if not image:
            raise OSError("XGetImage failed")
        img = image.contents
        if img.bits_per_pixel != 32:
            raise OSError(f"unexpected {img.bits_per_pixel} bits per pixel")
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        rows = []
        for r in range(img.height):
            line = raw[r * img.bytes_per_line:]
            rows.append([(line[4 * c + 2], line[4 * c + 1], line[4 * c]) for c in range(img.width)])
        _x.XFree(img.data)
        _x.XFree(image)
        return rows


_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_ICONIC_STATE = 3
_x.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]


class RootMessages:
    """The requests clients send the window manager through the root window (with no window
    manager running, nothing answers them: the test sees what was asked)."""

    def __init__(self):
        self.display = Display()
        _x.XSelectInput(self.display.dpy, self.display.root, _SUBSTRUCTURE_NOTIFY_MASK)
        _x.XFlush(self.display.dpy)

    def iconify_requested(self, windows, timeout=10):
        """True once one of `windows` asked to be minimized (WM_CHANGE_STATE, IconicState)."""
        import time
        change_state = self.display.atom("WM_CHANGE_STATE")
        deadline = time.monotonic() + timeout
        ev = _Event()
        while time.monotonic() < deadline:
            while _x.XPending(self.display.dpy):
                _x.XNextEvent(self.display.dpy, ctypes.byref(ev))
                m = ev.xclient
                if (m.type == _CLIENT_MESSAGE and m.message_type == change_state
                        and m.window in windows and m.data[0] == _ICONIC_STATE):
                    return True
            time.sleep(0.02)  # Xlib's queue has no wait with a time-out
        return False
