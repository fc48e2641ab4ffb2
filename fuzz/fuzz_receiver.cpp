// The console's receive path fed arbitrary bytes in arbitrary chunks, read one
// or several characters at a time: the line being assembled never holds CR,
// LF or '*', never outgrows its limit, and nothing crashes.
#include "model/ConsoleModel.h"
#include "adapter/ResponseReceiver.h"
#include "support/StubCommControl.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
StubCommControl *port = nullptr;
Quarvzt::ConsoleModel *console = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    auto comm = std::make_unique<StubCommControl>();
    port = comm.get();
    console = new Quarvzt::ConsoleModel(std::move(comm));
    port->setPortOpen(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says how many characters one read of the port gives.
    port->readSize = data[0] % 8;
    size_t at = 1;
    while (at < size) {
        // Each chunk starts with its length, as one arrival event.
        const size_t length = std::min<size_t>(size - at - 1, data[at] % 32 + 1);
        const QByteArray chunk(reinterpret_cast<const char *>(data + at + 1), int(length));
        at += length + 1;
        if (!port->PortOpen())
            port->setPortOpen(true); // the close confirmation closed it
        port->feed(chunk);
        const QByteArray &line = console->receiver().pendingLine();
        if (line.contains('\r') || line.contains('\n') || line.contains('*'))
            std::abort();
        if (line.size() > ResponseReceiver::kMaxLine)
            std::abort();
    }
    // Only what this input did is kept: nothing may grow from one input to the next.
    port->writes.clear();
    port->writeTimesNs.clear();
    port->droppedWrites.clear();
    port->calls.clear();
    port->journal->clear();
    return 0;
}
