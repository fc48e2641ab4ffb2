/*
 * Turns what a simulator reports, possibly from its own thread, into lines of text in a window.
 * attach() hands the simulator a function from sink(), which passes entries to add() for as long
 * as the window lives. add() only queues the entry under a lock and gets a short timer started;
 * showPending() then runs in the window's thread, empties the queue and appends the formatted
 * lines in one go. Where both locks are needed, the sink's is taken before the queue's.
 */
#include "ConversationWindow.h"

#include "SimulatedPort.h"
#include "model/ConsoleReactions.h"
#include "platform/DeadlineTimer.h"

#ifndef Q_OS_WIN
#include "PtySimulator.h"
#endif

#include <QFontDatabase>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Bytes are read as Latin-1, so 0xa0 and above stay single characters, while other control bytes
// are spelled in hex: 0x1b becomes <1B>. A line feed is never copied through, which keeps this
// text on one line.
QString onTheWire(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r')
            out += QLatin1String("<CR>");
        else if (c == '\n')
            out += QLatin1String("<LF>");
        else if (c == '\x12')
            out += QLatin1String("<DC2>");
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            out += QStringLiteral("<%1>").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        else
            out += QChar(u);
    }
    return out;
}

// Drops one closing carriage return, takes the letter after the slash as the command and shows the
// rest unchecked: "/D4E" CR gives "destination 4E", "/R1" CR gives "master receive of 1 byte".
QString commandMeaning(const QByteArray &text)
{
    if (text == "\x12")
        return QStringLiteral("reset");
    QByteArray command = text;
    if (command.endsWith('\r'))
        command.chop(1);
    const auto argument = [&](int codeLength) { return QString::fromLatin1(command.mid(codeLength)); };
    // Has to come before the switch, which sees only the second character and would call '*' no
    // command.
    if (command.startsWith("/*T")) {
        const QString data = argument(3);
        return data.isEmpty() ? QStringLiteral("master transmit of no bytes, then receive")
                              : QStringLiteral("master transmit %1, then receive").arg(data);
    }
    if (command.size() < 2 || command[0] != '/')
        return QStringLiteral("not a command of the adapter");
    switch (command[1]) {
    case 'I': return QStringLiteral("own address %1").arg(argument(2));
    case 'O': return QStringLiteral("open the link");
    case 'C': return QStringLiteral("close the link");
    case 'D': return QStringLiteral("destination %1").arg(argument(2));
    case 'T': {
        const QString data = argument(2);
        return data.isEmpty() ? QStringLiteral("master transmit of no bytes") : QStringLiteral("master transmit %1").arg(data);
    }
    case 'R': {
        const QString count = argument(2);
        return QStringLiteral("master receive of %1 byte%2").arg(count, count == QLatin1String("1") ? QString() : QStringLiteral("s"));
    }
    case 'S': return QStringLiteral("slave transmit data %1").arg(argument(2));
    default: return QStringLiteral("not a command of the adapter");
    }
}

// What the console makes of an answer: its status text, without the frame
// and the code.
QString answerMeaning(const QByteArray &text)
{
    QByteArray line = text;
    while (line.endsWith('\r') || line.endsWith('\n'))
        line.chop(1);
    // "/MRC~FF" splits into the code "/MRC" and the data "~FF". A line shorter than four
    // characters is all code, with no data.
    const QByteArray code = line.left(4);
    const QString data = QString::fromLatin1(line.mid(4));
    const Quarvzt::AnswerKind kind = Quarvzt::answerKind(code);
    if (kind == Quarvzt::AnswerKind::Unknown)
        return QStringLiteral("no answer the console knows");
    const Quarvzt::Reactions::Row &row = Quarvzt::Reactions::of(kind);
    QString meaning = QString::fromLatin1(row.text);
    if (meaning.startsWith(QLatin1String("<<")) && meaning.endsWith(QLatin1String(">>")))
        meaning = meaning.mid(2, meaning.size() - 4);
    if (meaning.startsWith(QString::fromLatin1(code)))
        meaning = meaning.mid(code.size()).trimmed();
    // Here the row's text leads into the data, so a space joins them; for other rows the data is
    // an addition after a colon, left out when empty.
    if (row.status == Quarvzt::Reactions::Status::PrefixData)
        return meaning + QLatin1Char(' ') + data;
    if (!data.isEmpty())
        meaning += QStringLiteral(": ") + data;
    return meaning;
}

} // namespace

ConversationWindow::ConversationWindow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ConversationWindow"));
    setWindowTitle(QStringLiteral("Simulated Quarv/ZT: Conversation"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("What the simulated adapter receives from the console, and what it answers "
                                            "and sends on its own, as it happens."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_lines = new QPlainTextEdit(this);
    m_lines->setObjectName(QStringLiteral("ConversationLines"));
    m_lines->setReadOnly(true);
    m_lines->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_lines->setMaximumBlockCount(kMaxLines);
    m_lines->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_lines->setAccessibleName(QStringLiteral("Conversation"));
    intro->setBuddy(m_lines);
    // Follows the newest line, unless the reader has scrolled back to look.
    QScrollBar *bar = m_lines->verticalScrollBar();
    // Records whether the bar stands at its end. When new lines lengthen the range, the handler
    // below relies on this earlier answer, because by then the old value is no longer the maximum.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) { m_follow = value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_follow)
            bar->setValue(maximum);
    });
    layout->addWidget(m_lines);
    m_batch = new QTimer(this);
    m_batch->setSingleShot(true);
    m_batch->setInterval(kBatchMs);
    connect(m_batch, &QTimer::timeout, this, &ConversationWindow::showPending);
    resize(640, 400);
}

ConversationWindow::~ConversationWindow()
{
    if (m_sink) {
        // Waits for a call that is still inside add(), then clears the pointer, so later calls
        // through the simulator's function do nothing. That function shares ownership of the Sink,
        // so the mutex outlives the window.
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        m_sink->window = nullptr;
    }
}

std::function<void(const TranscriptEntry &)> ConversationWindow::sink()
{
    // Both clocks are read together so that wallClock() can convert one into the other.
    m_steadyOrigin = DeadlineTimer::nowNs();
    m_wallOrigin = QDateTime::currentDateTime();
    if (!m_sink) {
        m_sink = std::make_shared<Sink>();
        m_sink->window = this;
    }
    return [sink = m_sink](const TranscriptEntry &entry) {
        // Held through add() as well as the test; otherwise the window could be destroyed between
        // the two.
        std::lock_guard<std::mutex> lock(sink->mutex);
        if (sink->window)
            sink->window->add(entry);
    };
}

#ifndef Q_OS_WIN
void ConversationWindow::attach(PtySimulator &sim)
{
    sim.setOnTranscript(sink());
}
#endif

void ConversationWindow::attach(Quarvzt::SimulatedPort &sim)
{
    sim.setOnTranscript(sink());
}

void ConversationWindow::add(const TranscriptEntry &entry)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        first = m_pending.empty();
        m_pending.push_back(entry);
    }
    // Only an entry that finds the queue empty starts the timer, and by a queued call, since a
    // QTimer must be started in its own thread. Entries at 0, 10 and 40 ms appear together about
    // 50 ms after the first; a restart for each would delay them while more kept coming.
    if (first)
        QMetaObject::invokeMethod(m_batch, qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

QDateTime ConversationWindow::wallClock(int64_t steadyNs) const
{
    if (!m_wallOrigin.isValid())
        return QDateTime::currentDateTime();
    // An entry 250,000,000 ns after the steady origin is shown as 250 ms after the wall time read
    // with it.
    return m_wallOrigin.addMSecs((steadyNs - m_steadyOrigin) / 1'000'000);
}

void ConversationWindow::showPending()
{
    std::vector<TranscriptEntry> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap keeps the lock short, so add() does not wait for the formatting, and leaves the
        // queue empty, so the next entry starts the timer again.
        entries.swap(m_pending);
    }
    if (entries.empty())
        return;
    QStringList text;
    for (const TranscriptEntry &e : entries)
        text << format(e, wallClock(e.atNs));
    m_lines->appendPlainText(text.join(QLatin1Char('\n')));
}

QString ConversationWindow::meaning(const TranscriptEntry &entry)
{
    // Messages the adapter sends on its own are read as answers too.
    return entry.kind == TranscriptEntry::Kind::Command ? commandMeaning(entry.text) : answerMeaning(entry.text);
}

QString ConversationWindow::format(const TranscriptEntry &entry, const QDateTime &at)
{
    using Kind = TranscriptEntry::Kind;
    const QString direction = entry.kind == Kind::Command ? QStringLiteral("received")
            : entry.kind == Kind::Answer                  ? QStringLiteral("answered")
                                                          : QStringLiteral("sent");
    // One arg() call takes all four texts, so a "%1" inside received text is not mistaken for a
    // placeholder. Padding never cuts: wire text over 20 characters pushes the meaning to the
    // right.
    return QStringLiteral("%1  %2  %3  %4")
            .arg(at.toString(QStringLiteral("HH:mm:ss.zzz")), direction.leftJustified(8), onTheWire(entry.text).leftJustified(20),
                 meaning(entry));
}
