"""The Quarv/ZT I2C host adapter on a serial port, from Python.

The same protocol code as the console and quarvzt-i2c. Try it without
hardware on the simulated adapter and bus inside this process:

    import quarvzt

    with quarvzt.Link("sim") as link:
        print(link.detect())                          # [39, 60, 80, 118]: 0x27, 0x3C, 0x50, 0x76
        link.write(0x27, b"\\x5a")                     # the I/O expander
        print(link.read(0x27))                        # b'Z'
        print(link.write_read(0x50, b"\\x10", 4))      # 4 bytes from cell 0x10

A failed operation raises the exception of its outcome (NotAcknowledged,
Busy, ArbitrationLoss, BusError, BusTimeOut, AdapterTimeout, PortLost,
Refused, WrongLength; all are quarvzt.Error, with the adapter's code and
the retries).
Code written for smbus2 takes quarvzt.SMBus and quarvzt.i2c_msg in place
of smbus2's (see quarvzt.smbus); failures are OSError with Linux's errno.

Another master's writes to the own address, general calls and slave
transmit requests arrive as Events (link.events(), link.next_event()); a
request is answered at once with link.slave_data.

Any thread may use a link, one call at a time; its calls release the GIL
while they wait, and Ctrl+C ends any wait at once (KeyboardInterrupt).
"""
import atexit
import functools
import weakref

from ._quarvzt import (AdapterTimeout, ArbitrationLoss, Busy, BusError, BusTimeOut, Error, Event, Link,
                       NotAcknowledged, PortError, PortInUse, PortLost, Refused, WrongLength)
from .smbus import SMBus, i2c_msg

__all__ = ["Link", "Event", "Error", "PortError", "PortInUse", "PortLost", "NotAcknowledged", "Busy",
           "ArbitrationLoss", "BusError", "BusTimeOut", "AdapterTimeout", "Refused", "WrongLength", "SMBus", "i2c_msg"]


def _events(self, timeout=1.0):
    """Yield each event as it comes, until none has come for timeout seconds."""
    while True:
        event = self.next_event(timeout)
        if event is None:
            return
        yield event


Link.events = _events


# Links still open when the interpreter ends (one in a global, or in a cycle
# the collector never gets to) are closed then: a pseudo-terminal keeps the
# port's exclusive mode until its link lets go of it.
_open_links = weakref.WeakSet()
_link_init = Link.__init__


@functools.wraps(_link_init)
def _init(self, *args, **kwargs):
    _link_init(self, *args, **kwargs)
    _open_links.add(self)


Link.__init__ = _init


@atexit.register
def _close_open_links():
    for link in list(_open_links):
        try:
            link.close()
        except Error:
            pass
