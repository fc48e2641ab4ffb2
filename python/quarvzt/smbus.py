"""smbus2's bus on the adapter: code written for smbus2 takes quarvzt.SMBus in
place of smbus2.SMBus, and quarvzt.i2c_msg in place of smbus2.i2c_msg.

    from quarvzt import SMBus, i2c_msg       # instead of: from smbus2 import SMBus, i2c_msg

    with SMBus("sim") as bus:                 # a port as quarvzt.Link takes it
        print(bus.read_byte_data(0x76, 0xD0))  # 96: the BME280's chip id

Each method is one operation of the adapter: a master transmit, a master
receive, or a transmit then receive (a repeated start between them), with
the link's retries on busy and arbitration loss. A failure raises OSError
with the errno that Linux's i2c-dev gives for the same outcome (ENXIO for an
address that no device acknowledges; the README has the table), the
adapter's own exception as its __cause__. What the adapter cannot do raises
OSError(EOPNOTSUPP) and sends nothing: a block read or block process call
(the device says the length first, and the adapter reads a length it is
told), and in i2c_rdwr anything but one transaction (one write, one read, or
a write then a read of the same address), since the adapter ends each
transaction with a stop where the caller asked for a repeated start.
"""
import errno
import os

from ._quarvzt import MAX_READ, MAX_WRITE, Error, Link

I2C_M_RD = 0x0001
I2C_M_TEN = 0x0010
I2C_SMBUS_BLOCK_MAX = 32

# What the bus can do, in the bits of Linux's I2C_FUNCS.
I2C_FUNC_I2C = 0x00000001
I2C_FUNC_SMBUS_QUICK = 0x00010000
I2C_FUNC_SMBUS_READ_BYTE = 0x00020000
I2C_FUNC_SMBUS_WRITE_BYTE = 0x00040000
I2C_FUNC_SMBUS_READ_BYTE_DATA = 0x00080000
I2C_FUNC_SMBUS_WRITE_BYTE_DATA = 0x00100000
I2C_FUNC_SMBUS_READ_WORD_DATA = 0x00200000
I2C_FUNC_SMBUS_WRITE_WORD_DATA = 0x00400000
I2C_FUNC_SMBUS_PROC_CALL = 0x00800000
I2C_FUNC_SMBUS_WRITE_BLOCK_DATA = 0x02000000
I2C_FUNC_SMBUS_READ_I2C_BLOCK = 0x04000000
I2C_FUNC_SMBUS_WRITE_I2C_BLOCK = 0x08000000
FUNCS = (I2C_FUNC_I2C | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_READ_BYTE | I2C_FUNC_SMBUS_WRITE_BYTE
         | I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_BYTE_DATA | I2C_FUNC_SMBUS_READ_WORD_DATA
         | I2C_FUNC_SMBUS_WRITE_WORD_DATA | I2C_FUNC_SMBUS_PROC_CALL | I2C_FUNC_SMBUS_WRITE_BLOCK_DATA
         | I2C_FUNC_SMBUS_READ_I2C_BLOCK | I2C_FUNC_SMBUS_WRITE_I2C_BLOCK)


def _not_supported(what):
    return OSError(errno.EOPNOTSUPP, "%s: %s" % (os.strerror(errno.EOPNOTSUPP), what))


class i2c_msg:
    """One message of an i2c_rdwr: smbus2's i2c_msg.read(address, length) and
    i2c_msg.write(address, data). After the transfer a read's bytes are in
    buf, and list(msg) or bytes(msg) gives them."""

    def __init__(self, addr, flags, buf):
        self.addr = addr
        self.flags = flags
        self.buf = bytearray(buf)
        self.len = len(self.buf)

    @staticmethod
    def read(address, length):
        """A read of length bytes from address."""
        return i2c_msg(address, I2C_M_RD, bytes(length))

    @staticmethod
    def write(address, buf):
        """A write of buf (bytes, a list of ints, or a str of code points below 256) to address."""
        if isinstance(buf, str):
            buf = bytes(map(ord, buf))
        return i2c_msg(address, 0, bytes(buf))

    def __iter__(self):
        return iter(self.buf[:self.len])

    def __len__(self):
        return self.len

    def __bytes__(self):
        return bytes(self.buf[:self.len])

    def __repr__(self):
        return "i2c_msg(%d, %d, %r)" % (self.addr, self.flags, bytes(self))


class SMBus:
    """A bus on the adapter, with smbus2's methods.

    SMBus(bus=None, force=False, *, own_address=None, retries=3, timeout=5.0,
          nack_errno=errno.ENXIO, **sim)

    bus: the port, as quarvzt.Link takes it (a port number, a device path, or
    "sim"); with None the bus is opened later by open(bus), or by open() on
    the port that QUARVZT_PORT names (Comm Port 1 without it). A port number
    that leads to the system console raises OSError(EPERM) before anything is
    sent: SMBus(1), as code written for smbus2 opens its bus, does not write
    to the machine's console; SMBus("/dev/ttyS0") takes that port all the
    same, should the adapter be on it. force is taken
    and has no effect: no kernel driver holds an address here. retries and
    timeout are the link's; sim takes Link's sim_ settings (sim_climate,
    sim_display, ...). nack_errno is the errno of an address that no device
    acknowledges: ENXIO, as Linux's own adapters and its documentation give
    it, or EREMOTEIO, as the Raspberry Pi's adapter gives it and code written
    for it expects. fd is None (there is no file descriptor: the bus is a
    session on a serial line); funcs has the I2C_FUNCS bits of what the bus
    can do. Used as a context manager, the bus is closed when the block ends.
    """

    def __init__(self, bus=None, force=False, *, own_address=None, retries=3, timeout=5.0,
                 nack_errno=errno.ENXIO, **sim):
        self.fd = None
        self.funcs = 0
        self.address = None
        self.force = force
        self._link = None
        self._port = None
        self._own_address = own_address
        self._settings = dict(retries=retries, timeout=timeout, **sim)
        self._nack_errno = nack_errno
        if bus is not None:
            self.open(bus)

    def open(self, bus=None):
        """Open the bus on the port bus (None: QUARVZT_PORT's, else Comm Port 1);
        OSError when it cannot be opened."""
        self.close()
        try:
            self._link = Link(bus, self._own_address, **self._settings)
        except Error as e:
            raise self._os_error(e) from e
        self._port = bus
        self.funcs = FUNCS

    def close(self):
        """Close the bus (and the link under it)."""
        if self._link is not None:
            link, self._link = self._link, None
            self.funcs = 0
            link.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self._link is None else "open"
        return "quarvzt.SMBus(%r, %s)" % (self._port, state)

    @property
    def pec(self):
        """Packet error checking: not done by the adapter, so always 0."""
        return 0

    @pec.setter
    def pec(self, enable):
        self.enable_pec(enable)

    def enable_pec(self, enable=True):
        """PEC cannot be turned on: OSError(EOPNOTSUPP)."""
        if enable:
            raise _not_supported("the adapter does not check SMBus packet error codes")

    # What an adapter's exception comes to for code written for i2c-dev.
    def _os_error(self, e):
        code = e.errno
        if code == errno.ENXIO:
            code = self._nack_errno
        return OSError(code, "%s (%s)" % (os.strerror(code), e))

    def _run(self, call, *args):
        if self._link is None:
            raise OSError(errno.EBADF, "%s (the bus is closed)" % os.strerror(errno.EBADF))
        try:
            return call(self._link, *args)
        except Error as e:
            raise self._os_error(e) from e

    @staticmethod
    def _byte(value, what):
        if not isinstance(value, int) or not 0 <= value <= 0xFF:
            raise ValueError("%s: a byte is 0 to 255, not %r" % (what, value))
        return value

    @staticmethod
    def _block(data, what):
        data = [SMBus._byte(b, what) for b in data]
        if len(data) > I2C_SMBUS_BLOCK_MAX:
            raise ValueError("Data length cannot exceed %d bytes" % I2C_SMBUS_BLOCK_MAX)
        return data

    def write_quick(self, i2c_addr, force=None):
        """The address alone, with the write bit (a master transmit of no bytes)."""
        self._run(Link.write, i2c_addr, b"")

    def read_byte(self, i2c_addr, force=None):
        """One byte read."""
        return self._run(Link.read, i2c_addr, 1)[0]

    def write_byte(self, i2c_addr, value, force=None):
        """One byte written."""
        self._run(Link.write, i2c_addr, bytes([self._byte(value, "value")]))

    def read_byte_data(self, i2c_addr, register, force=None):
        """The register written, then one byte read after a repeated start."""
        return self._run(Link.write_read, i2c_addr, bytes([self._byte(register, "register")]), 1)[0]

    def write_byte_data(self, i2c_addr, register, value, force=None):
        """The register and one byte written."""
        self._run(Link.write, i2c_addr, bytes([self._byte(register, "register"), self._byte(value, "value")]))

    def read_word_data(self, i2c_addr, register, force=None):
        """The register written, then two bytes read, low byte first."""
        data = self._run(Link.write_read, i2c_addr, bytes([self._byte(register, "register")]), 2)
        return data[0] | data[1] << 8

    def write_word_data(self, i2c_addr, register, value, force=None):
        """The register and a word written, low byte first."""
        if not isinstance(value, int) or not 0 <= value <= 0xFFFF:
            raise ValueError("value: a word is 0 to 65535, not %r" % (value,))
        self._run(Link.write, i2c_addr, bytes([self._byte(register, "register"), value & 0xFF, value >> 8]))

    def process_call(self, i2c_addr, register, value, force=None):
        """The register and a word written, then a word read after a repeated start."""
        if not isinstance(value, int) or not 0 <= value <= 0xFFFF:
            raise ValueError("value: a word is 0 to 65535, not %r" % (value,))
        data = self._run(Link.write_read, i2c_addr,
                         bytes([self._byte(register, "register"), value & 0xFF, value >> 8]), 2)
        return data[0] | data[1] << 8

    def read_block_data(self, i2c_addr, register, force=None):
        """Not on this adapter: the device sends the block's length first. OSError(EOPNOTSUPP)."""
        raise _not_supported("a block read takes its length from the device; the adapter reads a length it is told")

    def write_block_data(self, i2c_addr, register, data, force=None):
        """The register, the block's length and the block (at most 32 bytes) written."""
        data = self._block(data, "data")
        self._run(Link.write, i2c_addr, bytes([self._byte(register, "register"), len(data)] + data))

    def block_process_call(self, i2c_addr, register, data, force=None):
        """Not on this adapter: the device sends the length of its answer first. OSError(EOPNOTSUPP)."""
        raise _not_supported("a block process call takes its answer's length from the device")

    def read_i2c_block_data(self, i2c_addr, register, length, force=None):
        """The register written, then length bytes (at most 32) read after a repeated start."""
        if not isinstance(length, int) or length < 1:
            raise ValueError("length: 1 to %d bytes" % I2C_SMBUS_BLOCK_MAX)
        if length > I2C_SMBUS_BLOCK_MAX:
            raise ValueError("Desired block length over %d bytes" % I2C_SMBUS_BLOCK_MAX)
        return list(self._run(Link.write_read, i2c_addr, bytes([self._byte(register, "register")]), length))

    def write_i2c_block_data(self, i2c_addr, register, data, force=None):
        """The register and the bytes (at most 32) written."""
        data = self._block(data, "data")
        self._run(Link.write, i2c_addr, bytes([self._byte(register, "register")] + data))

    def i2c_rdwr(self, *i2c_msgs):
        """One transaction: a write, a read, or a write then a read of the same
        address after a repeated start; a read's bytes land in its message.
        Anything else raises OSError(EOPNOTSUPP) and sends nothing: more
        messages (the adapter would put a stop where a repeated start was
        asked for, which a device may rely on), a write longer than 99 bytes
        or a read longer than 100 or of none, flags other than I2C_M_RD
        (a 10-bit address: EAFNOSUPPORT)."""
        for m in i2c_msgs:
            if m.flags & I2C_M_TEN:
                raise OSError(errno.EAFNOSUPPORT, "%s: 10-bit addresses" % os.strerror(errno.EAFNOSUPPORT))
            if m.flags & ~I2C_M_RD:
                raise _not_supported("message flags 0x%04x" % m.flags)
            if m.flags & I2C_M_RD and not 0 < m.len <= MAX_READ:
                raise _not_supported("a read of %d bytes (1 to %d in one operation)" % (m.len, MAX_READ))
            if not m.flags & I2C_M_RD and m.len > MAX_WRITE:
                raise _not_supported("a write of %d bytes (at most %d in one operation)" % (m.len, MAX_WRITE))
        reads = [bool(m.flags & I2C_M_RD) for m in i2c_msgs]
        if not i2c_msgs:
            return
        if len(i2c_msgs) == 1:
            m = i2c_msgs[0]
            if reads[0]:
                m.buf[:] = self._run(Link.read, m.addr, m.len)
            else:
                self._run(Link.write, m.addr, bytes(m))
            return
        if len(i2c_msgs) == 2 and reads == [False, True] and i2c_msgs[0].addr == i2c_msgs[1].addr:
            w, r = i2c_msgs
            r.buf[:] = self._run(Link.write_read, w.addr, bytes(w), r.len)
            return
        raise _not_supported("%d messages: the adapter runs one write, one read, or a write then a read "
                             "of the same address in one transaction" % len(i2c_msgs))
