// The commands on a memory behind an address pointer: dump and eeprom.
#include "Args.h"
#include "DataFile.h"
#include "Tool.h"

#include <QJsonObject>

using Quarvzt::Session;

// Made afresh from the options at each call. The option table refuses a size or page below 1, so
// the divisions by the page in eeprom() cannot divide by zero.
Quarvzt::MemoryLayout Tool::layout() const
{
    return {o.size, o.page, o.writeWaitMs};
}

// Needs an open session and leaves it open, so the caller closes it on either result. On failure
// *out stays as it was and m_lastExit holds the exit code for the caller to return.
bool Tool::readMemory(quint8 address8, QByteArray *out)
{
    const Quarvzt::MemoryTransfer t = Quarvzt::readMemory(*session, address8, layout());
    if (!t.failure.ok()) {
        // The bytes read so far give the offset of the failure: with 64 done it reads "read at
        // 0x40".
        m_lastExit = failed(QStringLiteral("read at 0x%1").arg(t.done, 2, 16, QLatin1Char('0')), t.failure);
        return false;
    }
    *out = t.data;
    return true;
}

// The arguments are checked before the session opens, so a usage error sends nothing on the bus.
int Tool::dump(const QStringList &args)
{
    if (args.size() != 1) {
        err(QStringLiteral("dump needs ADDRESS"));
        return Quarvzt::kExitUsage;
    }
    const auto a8 = address(args[0], QStringLiteral("dump"));
    if (!a8)
        return Quarvzt::kExitUsage;
    if (!openSession())
        return m_lastExit;
    QByteArray memory;
    const bool ok = readMemory(*a8, &memory);
    // Closed before the result is looked at, so the link ends on both paths and printing needs no
    // session.
    session->close();
    if (!ok)
        return m_lastExit;
    report.text(QStringLiteral("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef"));
    for (int row = 0; row < memory.size(); row += 16) {
        QString hex;
        QString ascii;
        // Runs to a full 16 columns even past the end. A memory of 20 bytes has a second row of 4
        // values and 12 blanks of the same width, which keeps the text column in place.
        for (int i = row; i < row + 16; ++i) {
            if (i < memory.size()) {
                // Taken as unsigned first: where char is signed, 0xff would be -1 and the range
                // test and hex digits would go wrong.
                const auto b = quint8(memory[i]);
                hex += QStringLiteral(" %1").arg(b, 2, 16, QLatin1Char('0'));
                ascii += b >= 0x20 && b < 0x7f ? QChar(b) : QLatin1Char('.');
            } else {
                hex += QStringLiteral("   ");
            }
        }
        // The text column may itself hold something like %1, so it goes in last and together with
        // the hex. An earlier arg() would let the next one take it for a place marker.
        report.text(QStringLiteral("%1:%2    %3").arg(row, layout().offsetWidth() * 2, 16, QLatin1Char('0')).arg(hex, ascii));
    }
    return Quarvzt::kExitOk;
}

// All that can be refused without the bus is settled before openSession(): the words, the address,
// the page and the file. The session is closed again before results are written or compared.
int Tool::eeprom(const QStringList &args)
{
    if (args.size() != 3 || !QStringList{"read", "write", "verify"}.contains(args[0])) {
        err(QStringLiteral("eeprom needs read|write|verify ADDRESS FILE"));
        return Quarvzt::kExitUsage;
    }
    const QString action = args[0];
    const QString command = QStringLiteral("eeprom ") + action;
    const auto a8 = address(args[1], command);
    if (!a8)
        return Quarvzt::kExitUsage;
    // The option table bounds --page by a default layout. This checks it against the layout with
    // the size given, which is known only once all options are parsed.
    if (!layout().pageFits()) {
        err(QStringLiteral("%1: --page: %2 bytes; with its offset a page fits one write up to %3")
                    .arg(command, QString::number(o.page), QString::number(layout().maxPage())));
        return Quarvzt::kExitUsage;
    }
    DataFile file(rawArgument(2));
    QString error;
    QByteArray image;
    if (action == QLatin1String("read")) {
        if (!file.openForWriting(&error)) {
            err(command + QStringLiteral(": ") + error);
            return Quarvzt::kExitUsage;
        }
    } else {
        // An accepted image has exactly o.size bytes, which writing and comparing rely on.
        switch (file.read(o.size, &image, &error, interrupted)) {
        case DataFile::Result::Ok: break;
        case DataFile::Result::Interrupted: err(command + QStringLiteral(": interrupted while reading the file")); return Quarvzt::kExitInterrupted;
        case DataFile::Result::Refused: err(command + QStringLiteral(": ") + error); return Quarvzt::kExitUsage;
        }
    }
    if (!openSession()) {
        // Matters for read, where openForWriting() may have made the file; write and verify have
        // opened no destination.
        file.abandon();
        return m_lastExit;
    }

    if (action == QLatin1String("write")) {
        // Rounded up, so a part page counts: 20 bytes in pages of 8 give (20 + 7) / 8 = 3. The
        // pages done below are counted alike, and 0 bytes give 0.
        const int pages = (o.size + o.page - 1) / o.page;
        const Quarvzt::MemoryTransfer t = Quarvzt::writeMemory(*session, *a8, layout(), image, interrupted);
        session->close();
        const int pagesDone = (t.done + o.page - 1) / o.page;
        // Looked at before the failure, so an interrupted write gets the interrupted exit code
        // whatever t.failure holds.
        if (t.interrupted) {
            err(QStringLiteral("eeprom write: interrupted after %1 of %2 bytes (%3 of %4 pages)%5; the rest was not written")
                        .arg(QString::number(t.done), QString::number(o.size), QString::number(pagesDone), QString::number(pages),
                             t.unsure > 0 ? QStringLiteral("; the %1 bytes after them were sent, and may have been written")
                                                    .arg(t.unsure)
                                          : QString()));
            return Quarvzt::kExitInterrupted;
        }
        if (!t.failure.ok())
            return failed(QStringLiteral("eeprom write at 0x%1 (%2 of %3 bytes written)")
                                  .arg(t.done, 2, 16, QLatin1Char('0')).arg(t.done).arg(o.size),
                          t.failure);
        report.text(QStringLiteral("wrote %1 bytes in %2 pages").arg(o.size).arg(pages));
        return Quarvzt::kExitOk;
    }

    // From here on read and verify share the same full read of the memory.
    QByteArray memory;
    const bool ok = readMemory(*a8, &memory);
    session->close();
    if (!ok) {
        file.abandon();
        return m_lastExit;
    }
    if (action == QLatin1String("read")) {
        if (!file.write(memory, &error)) {
            err(command + QStringLiteral(": ") + error);
            return Quarvzt::kExitOutput;
        }
        // With "-" the image itself went to the standard output, and this line would be mixed into
        // its bytes.
        if (!file.isStandard())
            report.text(QStringLiteral("read %1 bytes into %2").arg(QString::number(memory.size()), file.displayName()));
        return Quarvzt::kExitOk;
    }
    const Quarvzt::Difference diff = Quarvzt::compare(memory, image);
    // A negative first offset means that no byte differs; otherwise it indexes both arrays below.
    if (diff.first < 0) {
        report.text(QStringLiteral("identical: %1 bytes").arg(o.size));
        report.summary({{"verify", "identical"}, {"bytes", o.size}}, QStringLiteral("identical"));
        return Quarvzt::kExitOk;
    }
    const int first = diff.first;
    // The endings follow the count: "1 byte differs" but "3 bytes differ".
    const QString line = QStringLiteral("first difference at 0x%1: the memory has %2, the file %3 (%4 byte%5 differ%6)")
                                 .arg(first, 2, 16, QLatin1Char('0'))
                                 .arg(Args::hex2(quint8(memory[first])), Args::hex2(quint8(image[first])))
                                 .arg(diff.count)
                                 .arg(diff.count == 1 ? QString() : QStringLiteral("s"), diff.count == 1 ? QStringLiteral("s") : QString());
    err(QStringLiteral("eeprom verify: ") + line);
    report.summary({{"verify", "different"},
                    {"first", first},
                    {"memory", int(quint8(memory[first]))},
                    {"file", int(quint8(image[first]))},
                    {"differing", diff.count}},
                   line);
    return Quarvzt::kExitDifferent;
}
