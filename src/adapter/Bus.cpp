/*
 * Runs longer bus jobs as a series of Session operations, stopping at the first outcome that ends
 * the job and returning what was achieved until then. Reading and writing put the bytes of
 * offsetBytes() in front of each transfer and count their progress in done.
 */
#include "Bus.h"

#include <algorithm>

namespace Quarvzt {

Detection detect(Session &session, quint8 ownAddress8, int first7, int last7, const std::function<bool()> &stop)
{
    Detection d;
    for (int a = first7; a <= last7; ++a) {
        if (stop && stop()) {
            d.interrupted = true;
            d.stoppedAt7 = a;
            return d;
        }
        // The 8-bit form leaves the lowest bit clear for the direction: 0x50 becomes 0xA0.
        const quint8 a8 = quint8(a << 1);
        if (a8 == ownAddress8)
            continue;
        const Outcome o = session.read(a8, 1);
        if (o.ok()) {
            d.found.push_back(a8);
        } else if (o.status == Outcome::Status::Interrupted) {
            d.interrupted = true;
            d.stoppedAt7 = a;
            return d;
        } else if (o.status != Outcome::Status::NotAcknowledged) {
            d.failure = o;
            d.stoppedAt7 = a;
            return d;
        }
    }
    return d;
}

QByteArray MemoryLayout::offsetBytes(int offset) const
{
    QByteArray bytes;
    // With a size of 1024, offset 0x0123 gives the bytes 0x01 0x23.
    if (offsetWidth() == 2)
        bytes += char(offset >> 8);
    bytes += char(offset & 0xff);
    return bytes;
}

MemoryTransfer readMemory(Session &session, quint8 address8, const MemoryLayout &layout)
{
    MemoryTransfer t;
    while (t.done < layout.size) {
        // The last chunk is cut to what remains: a size of 100 reads 64, then 36.
        const int n = std::min(kReadChunk, layout.size - t.done);
        const Outcome o = session.writeRead(address8, layout.offsetBytes(t.done), n);
        if (!o.ok()) {
            t.failure = o;
            t.interrupted = o.status == Outcome::Status::Interrupted;
            return t;
        }
        t.data += o.data;
        t.done += n;
    }
    return t;
}

MemoryTransfer writeMemory(Session &session, quint8 address8, const MemoryLayout &layout, const QByteArray &image,
                           const std::function<bool()> &stop)
{
    MemoryTransfer t;
    while (t.done < layout.size) {
        if (stop && stop()) {
            t.interrupted = true;
            return t;
        }
        const QByteArray page = image.mid(t.done, layout.page);
        const Outcome o = session.write(address8, layout.offsetBytes(t.done) + page);
        if (!o.ok()) {
            t.failure = o;
            t.interrupted = o.status == Outcome::Status::Interrupted;
            t.unsure = o.unanswered ? int(page.size()) : 0;
            return t;
        }
        t.done += int(page.size());
        if (layout.writeWaitMs > 0)
            session.listen(layout.writeWaitMs);
        // The page just written is already in done, so an interruption during the wait does not
        // take it back. After the last page this gives done equal to size, yet ok() is false.
        if (session.isInterrupted()) {
            t.interrupted = true;
            return t;
        }
    }
    return t;
}

Difference compare(const QByteArray &memory, const QByteArray &image)
{
    Difference d;
    const qsizetype n = std::max(memory.size(), image.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Bytes that only the longer image has count as different: 4 bytes against 6 that begin
        // with the same 4 give first 4 and count 2.
        if (i >= memory.size() || i >= image.size() || memory[i] != image[i]) {
            if (d.first < 0)
                d.first = int(i);
            ++d.count;
        }
    }
    return d;
}

} // namespace Quarvzt
