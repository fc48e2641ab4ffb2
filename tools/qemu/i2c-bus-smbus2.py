"""python3-smbus2, unmodified, on the bus that quarvzt-i2c serve makes: every
SMBus command the adapter can make, I2C_RDWR in the shapes it makes, and the
errno of each shape it cannot.

    python3 i2c-bus-smbus2.py N        (N of /dev/i2c-N)
"""
import errno
import fcntl
import sys

from smbus2 import SMBus, i2c_msg

MEMORY = 0x50   # a 256-byte memory behind a one-byte pointer
EXPANDER = 0x27  # keeps the last byte written
NOBODY = 0x51
I2C_TENBIT = 0x0704
I2C_PEC = 0x0708

checks = 0


def same(what, expected, actual):
    global checks
    if expected != actual:
        sys.exit(f"{what}: expected {expected!r}, got {actual!r}")
    checks += 1


def fails(what, code, call):
    global checks
    try:
        call()
    except OSError as e:
        if e.errno != code:
            sys.exit(f"{what}: expected {errno.errorcode[code]}, got {e!r}")
        checks += 1
        return
    sys.exit(f"{what}: expected {errno.errorcode[code]}, it worked")


with SMBus(int(sys.argv[1])) as bus:
    bus.write_i2c_block_data(MEMORY, 0x20, list(range(1, 9)))
    same("read_i2c_block_data", list(range(1, 9)), bus.read_i2c_block_data(MEMORY, 0x20, 8))
    bus.write_byte_data(MEMORY, 0x30, 0x5A)
    same("read_byte_data", 0x5A, bus.read_byte_data(MEMORY, 0x30))
    bus.write_word_data(MEMORY, 0x31, 0x3412)
    same("read_word_data", 0x3412, bus.read_word_data(MEMORY, 0x31))
    bus.write_byte(MEMORY, 0x30)
    same("write_byte then read_byte", 0x5A, bus.read_byte(MEMORY))
    # The memory stores the word at 0x40 and answers from 0x42 on.
    answer = bus.process_call(MEMORY, 0x40, 0x0201)
    same("process_call", bus.read_i2c_block_data(MEMORY, 0x42, 2), [answer & 0xFF, answer >> 8])
    bus.write_block_data(MEMORY, 0x50, [7, 8])
    same("write_block_data: count then bytes", [2, 7, 8], bus.read_i2c_block_data(MEMORY, 0x50, 3))
    bus.write_byte(EXPANDER, 0xA5)
    same("the expander", 0xA5, bus.read_byte(EXPANDER))

    write, read = i2c_msg.write(MEMORY, [0x20]), i2c_msg.read(MEMORY, 8)
    bus.i2c_rdwr(write, read)
    same("i2c_rdwr: a write then a read", list(range(1, 9)), list(read))
    longest = i2c_msg.read(MEMORY, 100)
    bus.i2c_rdwr(longest)
    same("i2c_rdwr: a read of 100", 100, len(list(longest)))

    bus.write_quick(MEMORY)
    bus.i2c_rdwr(i2c_msg.write(MEMORY, []))
    checks += 1
    fails("write_quick with nobody there", errno.ENXIO, lambda: bus.write_quick(NOBODY))
    fails("a device that is not there", errno.ENXIO, lambda: bus.read_byte_data(NOBODY, 0))
    fails("a read of no bytes", errno.EOPNOTSUPP, lambda: bus.i2c_rdwr(i2c_msg.read(MEMORY, 0)))
    fails("SMBus block read", errno.EOPNOTSUPP, lambda: bus.read_block_data(MEMORY, 0x20))
    fails("block process call", errno.EOPNOTSUPP, lambda: bus.block_process_call(MEMORY, 0x20, [1]))
    fails("three messages", errno.EOPNOTSUPP,
          lambda: bus.i2c_rdwr(i2c_msg.write(MEMORY, [0]), i2c_msg.read(MEMORY, 1), i2c_msg.read(MEMORY, 1)))
    fails("another address in between", errno.EOPNOTSUPP,
          lambda: bus.i2c_rdwr(i2c_msg.write(MEMORY, [0]), i2c_msg.read(EXPANDER, 1)))
    fails("a read of 101", errno.EOPNOTSUPP, lambda: bus.i2c_rdwr(i2c_msg.read(MEMORY, 101)))
    fails("a write of 100", errno.EOPNOTSUPP, lambda: bus.i2c_rdwr(i2c_msg.write(MEMORY, [0] * 100)))
    ten = i2c_msg.read(0x150, 1)
    ten.flags |= 0x0010  # I2C_M_TEN
    fails("a 10-bit address", errno.EOPNOTSUPP, lambda: bus.i2c_rdwr(ten))

    # smbus2 itself refuses PEC by I2C_FUNCS; the ioctls say why.
    fails("I2C_PEC", errno.EOPNOTSUPP, lambda: fcntl.ioctl(bus.fd, I2C_PEC, 1))
    fails("I2C_TENBIT", errno.EOPNOTSUPP, lambda: fcntl.ioctl(bus.fd, I2C_TENBIT, 1))
    fails("an ioctl that is not i2c-dev's", errno.ENOTTY, lambda: fcntl.ioctl(bus.fd, 0x0799, 0))
    same("the memory after all that", list(range(1, 9)), bus.read_i2c_block_data(MEMORY, 0x20, 8))

print(f"{checks} checks passed")
