// The console's receive path fed arbitrary bytes in arbitrary chunks: the
// line being assembled never holds CR, LF or '*', and nothing crashes.
#include "console/Form1.h"
#include "support/RecordingPresenter.h"
#include "support/StubCommControl.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {
StubCommControl *port = nullptr;
Form1 *form = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    auto comm = std::make_unique<StubCommControl>();
    port = comm.get();
    form = new Form1(std::move(comm), std::make_unique<RecordingPresenter>());
    port->setPortOpen(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t at = 0;
    while (at < size) {
        // Each chunk starts with its length, as one arrival event.
        const size_t length = std::min<size_t>(size - at - 1, data[at] % 32 + 1);
        const QByteArray chunk(reinterpret_cast<const char *>(data + at + 1), int(length));
        at += length + 1;
        if (!port->PortOpen())
            port->setPortOpen(true); // the close confirmation closed it
        port->feed(chunk);
        const QByteArray &line = form->receiver().RxLine;
        if (line.contains('\r') || line.contains('\n') || line.contains('*'))
            std::abort();
        if (form->receiver().RxCode.contains('\r'))
            std::abort();
    }
    port->writes.clear();
    port->droppedWrites.clear();
    return 0;
}
