#pragma once

#include "Session.h"

#include <QByteArray>

#include <functional>
#include <vector>

// What programs do with a bus beyond one operation, on a Session: find its
// devices, and read, write and compare a memory. The command-line tool and
// the Python module both stand on these.
namespace Quarvzt {

// The 7-bit addresses that detection probes: those outside are reserved.
constexpr int kDetectFirst7 = 0x03;
constexpr int kDetectLast7 = 0x77;

// Every 7-bit address from first to last but the own one, probed with a
// master receive of one byte. Gives the addresses that answered (8-bit form);
// an outcome other than success or not acknowledged ends it, in failure.
struct Detection
{
    std::vector<quint8> found;
    Outcome failure;     // Ok when every address was probed
    int stoppedAt7 = -1; // the address that failed, or where stop() held
    bool interrupted = false;
};
Detection detect(Session &session, quint8 ownAddress8, int first7 = kDetectFirst7, int last7 = kDetectLast7,
                 const std::function<bool()> &stop = {});

// A memory behind an address pointer: one byte up to 256 bytes, two (high
// first) above. Written a page at a time, each page one write of its offset
// and its bytes, then a wait for its write cycle.
struct MemoryLayout
{
    // The largest memory two offset bytes reach.
    static constexpr int kMaxSize = 65536;

    int size = 256;
    int page = 8;
    int writeWaitMs = 5;

    int offsetWidth() const { return size > 256 ? 2 : 1; }
    QByteArray offsetBytes(int offset) const;
    // The largest page that fits one write with its offset.
    int maxPage() const { return Session::kMaxWrite - offsetWidth(); }
    bool pageFits() const { return page >= 1 && page <= maxPage(); }
    bool sizeFits() const { return size >= 1 && size <= kMaxSize; }
};

struct MemoryTransfer
{
    QByteArray data;  // read so far
    int done = 0;     // bytes read or written
    int unsure = 0;   // bytes after those, sent in a write whose outcome is not known
    Outcome failure;  // Ok when all was done
    bool interrupted = false;
    bool ok() const { return failure.ok() && !interrupted && done >= 0; }
};
// Reads the whole memory, kReadChunk bytes at a time after their offset.
constexpr int kReadChunk = 64;
MemoryTransfer readMemory(Session &session, quint8 address8, const MemoryLayout &layout);
// Writes image (layout.size bytes) page by page; stop() is asked before each page.
MemoryTransfer writeMemory(Session &session, quint8 address8, const MemoryLayout &layout, const QByteArray &image,
                           const std::function<bool()> &stop = {});

// Where two images first differ, and in how many bytes; first is -1 when equal.
struct Difference
{
    int first = -1;
    int count = 0;
};
Difference compare(const QByteArray &memory, const QByteArray &image);

} // namespace Quarvzt
