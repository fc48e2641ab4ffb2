// The Python module quarvzt: the adapter's core (the console's own protocol
// code) for Python programs.
// Python's headers first: Qt's keyword macros would change theirs.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "adapter/Bus.h"
#include "adapter/Session.h"
#include "adapter/SessionThread.h"
#include "scripting/Ports.h"
#include "scripting/Rules.h"
#include "scripting/SessionRecording.h"
#include "platform/DeadlineTimer.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace py = pybind11;
using Quarvzt::Outcome;
using Quarvzt::Session;
using Quarvzt::SessionThread;
using Quarvzt::SlaveEvent;

namespace {

// The exception classes, made at import.
struct Errors
{
    // Empty handles until the module's init fills them. PortInUse and PortLost are subclasses of
    // PortError, and every class here derives from Error, so a program can catch as widely or as
    // narrowly as it likes.
    py::object base, port, portInUse, portLost, notAcknowledged, busy, arbitrationLoss, busError, busTimeOut,
            adapterTimeout, refused, wrongLength;
};
Errors &errors()
{
    static Errors e;
    return e;
}

// errno: what Linux's i2c-dev gives for the same outcome, from the core's table.
[[noreturn]] void raise(const py::object &type, const QString &message, const QString &code, int errnoCode, int retries = 0)
{
    // The instance is made first and given its attributes, then set as the current error, so that
    // the program catches this very object with code, errno and retries on it. Needs the GIL.
    py::object error = type(message.toStdString());
    error.attr("code") = code.toStdString();
    error.attr("errno") = errnoCode;
    error.attr("retries") = retries;
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// Qt's event loops need an application object, one for the process. It is
// made on a thread that lives as long as the process, since the Python thread
// that first needs it may end at any time; its loop never runs, as every
// session has its own thread and loop.
void ensureApplication()
{
    // Links may be made from several threads; call_once lets one of them make the application and
    // holds the others until it is there.
    static std::once_flag once;
    std::call_once(once, [] {
        // A host program that already runs Qt has its own instance, and Qt allows only one.
        if (QCoreApplication::instance())
            return;
        std::promise<void> made;
        std::thread([&made] {
            // Static, because QCoreApplication keeps referring to argc and argv for as long as it
            // lives.
            static int argc = 1;
            static char name[] = "quarvzt";
            static char *argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
            made.set_value();
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(24));
        }).detach();
        // Holds the caller until the instance exists, as the session's thread made next relies on
        // it. The new thread touches nothing of Python's, so waiting here with the GIL held cannot
        // block it.
        made.get_future().wait();
    });
}

// The names a Python program compares Event.kind with. They are part of the module's interface and
// are listed again in the documentation of kind below.
const char *eventKind(SlaveEvent::Kind kind)
{
    // With no default label, a compiler can warn about a kind added to the enum but not here; such
    // a value would come out as "slave_receive".
    switch (kind) {
    case SlaveEvent::Kind::SlaveReceive: return "slave_receive";
    case SlaveEvent::Kind::GeneralCall: return "general_call";
    case SlaveEvent::Kind::SlaveTransmitRequest: return "slave_transmit_request";
    case SlaveEvent::Kind::SlaveTransmitComplete: return "slave_transmit_complete";
    case SlaveEvent::Kind::SlaveTransmitNotActive: return "slave_transmit_not_active";
    }
    return "slave_receive";
}

// Holds a Python object, so it may be made, copied and dropped only with the GIL held. That is why
// nextEvent() brings a plain SlaveEvent back from the session's thread and builds this one
// afterwards.
struct Event
{
    std::string kind;
    py::bytes data;
    double time; // seconds since the epoch, as time.time()
};

// Seconds as whole milliseconds, or ValueError when not a finite number in
// [least, most].
int millis(double seconds, const char *what, double least, double most)
{
    // The test for finite comes first because NaN compares false with both bounds and would
    // otherwise pass.
    if (!std::isfinite(seconds) || seconds < least || seconds > most)
        throw py::value_error(QStringLiteral("%1: %2 to %3 seconds").arg(QLatin1String(what)).arg(least).arg(most).toStdString());
    // Rounded, not cut: 0.0048 seconds gives 5 ms, not 4. The largest bound used here, 86400
    // seconds, is 86400000 ms and fits an int.
    return int(std::lround(seconds * 1000));
}

// Events kept for the program to take; those beyond are counted and dropped.
constexpr size_t kMaxEvents = 10000;

// The length is passed along, so zero bytes inside the data are kept. It makes a Python object and
// needs the GIL, so it is applied to results after call() has returned, never inside the function
// given to it.
py::bytes toBytes(const QByteArray &b)
{
    return py::bytes(b.constData(), size_t(b.size()));
}

QByteArray fromBytes(const py::bytes &b)
{
    // Goes by length too, so zero bytes survive. The result is a copy of its own that the
    // session's thread can read while the GIL is released.
    const std::string s = b;
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Each operation checks and converts its arguments on the Python thread with the GIL held, then
// hands a function to call(), which runs it on the session's thread. Only plain C++ and Qt values
// come back; they are turned into Python objects or exceptions on the caller's thread. The
// session, the event queue and a running recording belong to the session's thread, so new methods
// should reach them through call() as well.
class Link
{
public:
    // The arguments are checked before the thread is made, and a recording is started before the
    // port is opened. Whatever is wrong with the former therefore raises without the port being
    // touched.
    Link(const py::object &port, std::optional<int> ownAddress, bool eightBit, int retries, double timeout,
         double simEvents, int simContention, bool simPace, const std::optional<std::tuple<double, double, double>> &simClimate,
         const std::optional<std::string> &simDisplay, const std::optional<std::string> &record)
        : m_eightBit(eightBit)
    {
        ensureApplication();
        const int timeoutMs = millis(timeout, "timeout", 0.001, 600);
        Quarvzt::SimulationSettings sim;
        // The simulation's settings are checked whatever the port is, so a bad sim_events raises
        // for a real port too.
        sim.eventsMs = millis(simEvents, "sim_events", 0, 3600);
        sim.paced = simPace;
        sim.contention = simContention;
        if (simClimate) {
            const auto [t, p, h] = *simClimate;
            QString why;
            if (!Bme280::climateFits({t, p, h}, &why))
                throw py::value_error("sim_climate " + why.toStdString());
            sim.climate = Bme280::Climate{t, p, h};
        }
        if (simDisplay)
            sim.displayPicture = QString::fromStdString(*simDisplay);
        // Given in the form the link takes; the console's own when not given.
        const quint8 own = ownAddress ? address8(*ownAddress, "own_address") : Quarvzt::kDefaultOwnAddress8;
        // address8() takes 0 as a valid target, since a general call can be sent, so the link's
        // own address needs this further check.
        if (!Quarvzt::isOwnAddress(own))
            throw py::value_error("own_address may not be 0 (the general call)");
        // Kept in the 8-bit form for detect(), which leaves this address out.
        m_own = own;
        QString error;
        std::optional<Quarvzt::PortChoice> choice;
        QString fromEnvironment; // the port QUARVZT_PORT names, where it is that one
        // A bool is an int to Python: True would open Comm Port 1.
        if (py::isinstance<py::bool_>(port))
            throw py::type_error("port: a port number, a device path, or \"sim\"");
        // Only the text of a port that the environment named is kept in fromEnvironment; the
        // built-in default leaves it empty. A failed open later uses this to say where the port
        // came from.
        if (port.is_none()) {
            bool named = false;
            const QString text = Quarvzt::PortChoice::defaultPort(&named);
            if (named)
                fromEnvironment = text;
            // Checked here and not left to the common test below, so that the message blames
            // QUARVZT_PORT and not an argument the caller never gave.
            choice = Quarvzt::PortChoice::parse(text, &error);
            if (!choice)
                throw py::value_error("QUARVZT_PORT: " + error.toStdString());
        } else if (py::isinstance<py::int_>(port)) {
            choice = Quarvzt::PortChoice::numbered(port.cast<qint64>(), &error);
        } else if (py::isinstance<py::str>(port)) {
            choice = Quarvzt::PortChoice::parse(QString::fromStdString(port.cast<std::string>()), &error);
        } else {
            throw py::type_error("port: a port number, a device path, or \"sim\"");
        }
        if (!choice)
            throw py::value_error("port: " + error.toStdString());
        // The advice is worded for a Python program: it names the port argument and the
        // environment variable.
        choice->consoleAdvice = [](int, const QString &device) {
            return QStringLiteral(" quarvzt-i2c ports lists the ports; name the adapter's as the port, or in QUARVZT_PORT, "
                                  "by its number or its device path (\"%1\" takes this one, should the adapter be on it).")
                    .arg(device);
        };
        // The port itself is made on the session's thread.
        const auto makePort = choice->maker(sim);
        const int number = choice->number;
        {
            // Other Python threads go on running while the session's thread is set up.
            py::gil_scoped_release release;
            m_thread = std::make_unique<SessionThread>(makePort);
        }
        // Before the open, so that the recording holds the open as well, and so that an unusable
        // file name raises before the port is opened.
        if (record)
            startRecording(*record);
        // What the caller needs to know of the attempt, copied out on the session's thread in the
        // same call as the open, so that the parts belong together.
        struct Opened
        {
            bool ok;
            Session::OpenFailure failure;
            int openErrno;
            QString error;
        };
        const Opened opened = call([&](Session &s) {
            s.setRetries(retries);
            s.setTimeOutMs(timeoutMs);
            // With the session as the context object the slot runs on the session's thread, the
            // same one that nextEvent() takes events on. That is why m_events needs no lock.
            QObject::connect(&s, &Session::slaveEvent, &s, [this](const SlaveEvent &e) {
                // When the queue is full the newest event is dropped and the oldest are kept: with
                // 10000 waiting, the next one only raises the count.
                if (m_events.size() < kMaxEvents)
                    m_events.push_back(e);
                else
                    ++m_eventsDropped;
            });
            const bool ok = s.open(number, own);
            return Opened{ok, s.openFailure(), s.openErrno(), s.error()};
        });
        if (!opened.ok) {
            {
                // The destructor does not run for an object whose constructor throws, so the
                // thread is ended here, and without the GIL, as this waits for it.
                py::gil_scoped_release release;
                m_thread.reset();
            }
            // When Ctrl+C cut the open short, the handler's exception is the real cause and goes
            // before the failure it led to.
            throwPending();
            const int errnoCode = Quarvzt::openErrno(opened.failure, opened.openErrno);
            // Where the port came from, when not from the caller.
            const QString said = fromEnvironment.isEmpty() ? opened.error
                                                           : QStringLiteral("QUARVZT_PORT=%1: %2").arg(fromEnvironment, opened.error);
            // A held port has an exception class of its own, so it is picked out before the
            // failure is reduced to a status.
            if (opened.failure == Session::OpenFailure::PortHeld)
                raise(errors().portInUse, said, QString(), errnoCode);
            // raise() never returns, so the cases need no break.
            switch (Quarvzt::openStatus(opened.failure)) {
            case Outcome::Status::PortLost: raise(errors().portLost, said, QString(), errnoCode);
            case Outcome::Status::TimedOut: raise(errors().adapterTimeout, said, QString(), errnoCode);
            default: raise(errors().port, said, QString(), errnoCode);
            }
        }
    }

    // Dropped in any thread, the garbage collector's included: closed there.
    ~Link()
    {
        // Ending the session's thread means waiting for it, which must not hold up the other
        // Python threads.
        py::gil_scoped_release release;
        if (!m_closed)
            m_thread->close();
        // Reset here and not left to the order of the members: m_events is declared after m_thread
        // and would be destroyed first, while the slot that fills it could still run.
        m_thread.reset();
    }

    // From any thread: a call under way in another ends at once with
    // PortError; after an interrupted call it does not wait for the adapter.
    void close()
    {
        // The exchange lets exactly one caller do the closing; a second close() returns at once,
        // even while the first is still at work. From here on call() refuses new operations.
        if (m_closed.exchange(true))
            return;
        {
            py::gil_scoped_release release;
            // Asked of the thread directly, since call() would refuse now that m_closed is set.
            m_thread->close(checkSignals());
        }
        // After the block above, because looking at Python's error state needs the GIL back.
        throwPending();
    }

    bool closed() const { return m_closed; }

    // A recording of everything the link does from now on, in place of one
    // under way.
    void startRecording(const std::string &path)
    {
        // Tells two failures apart: a text without an errno means that the name cannot be used, an
        // errno means that the system refused the file.
        struct Made
        {
            QString error;
            int systemErrno;
        };
        // On the session's thread, where the recording it replaces is fed.
        const Made made = call([&](Session &s) {
            // The old recording ends before the new file is tried, so after a failure there is
            // none at all and the link goes on unrecorded.
            m_recording.reset();
            Made m{QString(), 0};
            auto file = Quarvzt::Recording::create(QString::fromStdString(path), &m.error, &m.systemErrno);
            if (file)
                m_recording = std::make_unique<Quarvzt::SessionRecording>(s, std::move(file));
            return m;
        });
        // Reached only when call() did not throw. On a closed link the old path therefore stays,
        // and stopRecording() can still give that recording's count.
        m_recordingPath.reset();
        // A name of the wrong kind becomes ValueError, a failure of the system OSError.
        if (made.systemErrno == 0 && !made.error.isEmpty())
            throw py::value_error("record: " + made.error.toStdString());
        if (made.systemErrno != 0)
            raiseOSError(made.systemErrno, QString::fromLocal8Bit(std::strerror(made.systemErrno)), path);
        // Set only after both checks, since stopRecording() takes a path as the sign that there is
        // a recording to end.
        m_recordingPath = path;
    }

    // Ends the recording: the number of records it kept; OSError when a
    // write failed and ended it before.
    qint64 stopRecording()
    {
        // Without a recording this gives 0 and no error, so calling it twice does no harm.
        if (!m_recordingPath)
            return 0;
        // Ended on the session's thread while it runs; after close() nothing runs there.
        const auto stop = [this] {
            // The reference ends with the reset below, so everything the caller needs is copied
            // into the tuple first.
            const Quarvzt::Recording &r = m_recording->recording();
            auto result = std::make_tuple(r.records(), r.failed(), r.errorNumber(), r.error(), r.path());
            m_recording.reset();
            return result;
        };
        // After close() call() would raise, yet the count should still be available, so the same
        // function then runs on the caller's own thread.
        const auto [records, failed, systemErrno, error, path] = m_closed ? stop() : call([&](Session &) { return stop(); });
        m_recordingPath.reset();
        // The path is already cleared at this point: the failure is raised once, and the next
        // stop_recording() gives 0.
        if (failed)
            raiseOSError(systemErrno, error, path.toStdString());
        return records;
    }

    std::optional<std::string> recording() const { return m_recordingPath; }
    quint64 eventsDropped() const { return m_eventsDropped; }

    py::bytes read(int address, int count)
    {
        // The count and the address are checked before call(), so a bad argument raises without
        // anything going out on the bus.
        checkCount(count);
        const quint8 a8 = address8(address, "address");
        return toBytes(run([&](Session &s) { return s.read(a8, count); }).data);
    }

    void write(int address, const py::bytes &data)
    {
        // Copied while the GIL is still held, as the session's thread must not reach into a Python
        // object.
        const QByteArray bytes = fromBytes(data);
        checkWrite(bytes);
        const quint8 a8 = address8(address, "address");
        run([&](Session &s) { return s.write(a8, bytes); });
    }

    py::bytes writeRead(int address, const py::bytes &data, int count)
    {
        const QByteArray bytes = fromBytes(data);
        checkWrite(bytes);
        checkCount(count);
        const quint8 a8 = address8(address, "address");
        return toBytes(run([&](Session &s) { return s.writeRead(a8, bytes, count); }).data);
    }

    std::vector<int> detect()
    {
        const Quarvzt::Detection d = call([this](Session &s) { return Quarvzt::detect(s, m_own); });
        // Looked at before the failure, since an interrupted scan is to raise the handler's
        // exception or the closed link, not an error of the bus.
        if (d.interrupted)
            throwInterrupted();
        if (!d.failure.ok())
            fail(d.failure);
        std::vector<int> found;
        // The core gives 8-bit addresses; the caller gets the form it uses itself, so 0x4E comes
        // back as 0x27 unless eight_bit is set.
        for (quint8 a8 : d.found)
            found.push_back(Quarvzt::givenAddress(a8, m_eightBit));
        return found;
    }

    py::bytes eepromRead(int address, int size)
    {
        // The write wait is 0 because nothing is written; the page is the default of eeprom_write
        // and passes the check in memory().
        const Quarvzt::MemoryLayout layout = memory(size, 8, 0);
        const quint8 a8 = address8(address, "address");
        const Quarvzt::MemoryTransfer t = call([&](Session &s) { return Quarvzt::readMemory(s, a8, layout); });
        if (t.interrupted)
            throwInterrupted();
        // A read that fails part of the way raises, and the bytes read up to there are not
        // returned.
        if (!t.failure.ok())
            fail(t.failure);
        return toBytes(t.data);
    }

    void eepromWrite(int address, const py::bytes &data, int page, double writeWait)
    {
        const QByteArray image = fromBytes(data);
        // The data's length is the size of the layout, so empty data raises ValueError, as does
        // data longer than the largest memory.
        const Quarvzt::MemoryLayout layout = memory(int(image.size()), page, millis(writeWait, "write_wait", 0, 60));
        const quint8 a8 = address8(address, "address");
        const Quarvzt::MemoryTransfer t = call([&](Session &s) { return Quarvzt::writeMemory(s, a8, layout, image); });
        if (t.interrupted)
            throwInterrupted();
        // The message ends with the progress, such as " (16 of 64 bytes written)", because the
        // memory is then partly changed and the caller has to know how far.
        if (!t.failure.ok())
            fail(t.failure, QStringLiteral(" (%1 of %2 bytes written)").arg(t.done).arg(image.size()));
    }

    std::optional<int> eepromVerify(int address, const py::bytes &data)
    {
        const QByteArray image = fromBytes(data);
        // Goes through eepromRead(), so its checks of size and address and its exceptions hold
        // here too.
        const py::bytes memory = eepromRead(address, int(image.size()));
        const Quarvzt::Difference d = Quarvzt::compare(fromBytes(memory), image);
        // A negative offset means that no byte differs; 0 is a real answer, a difference in the
        // very first byte.
        if (d.first < 0)
            return std::nullopt;
        return d.first;
    }

    py::bytes slaveData() { return toBytes(call([](Session &s) { return s.slaveData(); })); }
    void setSlaveData(const py::bytes &data)
    {
        // Handed over on the session's thread, so a request from another master is answered with
        // the old bytes or the new ones, never a mixture.
        const QByteArray bytes = fromBytes(data);
        call([&](Session &s) { s.setSlaveData(bytes); return 0; });
    }

    std::optional<Event> nextEvent(std::optional<double> timeout)
    {
        // Without a time-out only what has already come is taken.
        const qint64 waitMs = timeout ? millis(*timeout, "timeout", 0, 86400) : 0;
        // The event and the state of the session, taken in one call so that they fit together.
        struct Next
        {
            std::optional<SlaveEvent> event;
            bool open;
            bool interrupted;
            QString lost;
        };
        const Next next = call([&](Session &s) {
            // Events already waiting are given out without any wait, also when the port has been
            // lost since.
            if (m_events.empty()) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
                // Picks up what has already arrived, so that a call without a time-out, for which
                // the loop below ends at its first test, still sees it.
                s.listen(0);
                // Slices, so a lost port or an event ends the wait soon.
                while (m_events.empty() && s.isOpen() && !s.isInterrupted()) {
                    // The rest is cut to whole milliseconds, so less than one left counts as none.
                    // From 120 ms the slices are at most 50, 50 and then about 20.
                    const qint64 left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                deadline - std::chrono::steady_clock::now()).count();
                    if (left <= 0)
                        break;
                    s.listen(int(std::min<qint64>(left, 50)));
                }
            }
            Next n{std::nullopt, s.isOpen(), s.isInterrupted(), s.lostDetail()};
            if (!m_events.empty()) {
                n.event = m_events.front();
                m_events.pop_front();
            }
            return n;
        });
        if (next.interrupted)
            throwInterrupted();
        // A lost port raises only when there is no event left to give; a time-out on an open port
        // returns None.
        if (!next.event) {
            if (!next.open)
                raise(errors().portLost, QStringLiteral("port lost (%1)").arg(next.lost), QString(),
                      Quarvzt::errnoFor(Outcome::Status::PortLost));
            return std::nullopt;
        }
        const SlaveEvent &e = *next.event;
        // The arrival was stamped with the timer's clock, not the time of day. Its age is measured
        // on that clock and taken from the time now: an event that waited 2.5 seconds and is taken
        // at 1000.0 gets 997.5.
        const double ageS = double(DeadlineTimer::nowNs() - e.atNs) / 1e9;
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return Event{eventKind(e.kind), toBytes(e.data), now - ageS};
    }

private:
    [[noreturn]] static void raiseOSError(int systemErrno, const QString &message, const std::string &path)
    {
        // Called with an errno, OSError gives the fitting subclass, such as FileNotFoundError for
        // ENOENT. The type is therefore read back from the instance for PyErr_SetObject.
        py::object error = py::module_::import("builtins").attr("OSError")(systemErrno, message.toStdString(), path);
        PyErr_SetObject(error.get_type().ptr(), error.ptr());
        throw py::error_already_set();
    }

    // Runs f on the session's thread, this thread waiting without the GIL and
    // running Python's signal handlers meanwhile; one that raises (Ctrl+C)
    // cancels the call.
    template <typename F>
    auto call(F f) -> decltype(f(std::declval<Session &>()))
    {
        if (m_closed)
            raise(errors().port, QStringLiteral("the link is closed"), QString(), Quarvzt::errnoFor(Outcome::Status::NotOpen));
        // Until this returns the GIL is released, so neither f nor its result may touch a Python
        // object. What f captures by reference stays alive, as this frame waits for it.
        py::gil_scoped_release release;
        return m_thread->call(f, checkSignals());
    }

    std::function<void()> checkSignals()
    {
        // The flag belongs to one call: each call gets a new function, which is run again and
        // again while that call waits.
        return [this, raised = false]() mutable {
            // Once a handler has raised, no more of them are run, because Python code must not run
            // while an exception is set.
            if (raised)
                return;
            py::gil_scoped_acquire gil;
            // Python runs its signal handlers on the main thread only; on any other thread this
            // does nothing and gives 0.
            if (PyErr_CheckSignals() != 0) {
                raised = true; // the exception waits to be raised when the call returns
                m_thread->cancel();
            }
        };
    }

    // What a handler raised while the call waited.
    static void throwPending()
    {
        // Needs the GIL. The exception is moved out of Python's error state into the C++ one,
        // which pybind11 hands back to the program.
        if (PyErr_Occurred())
            throw py::error_already_set();
    }

    // A call that ended early: by a handler's exception, or by a close.
    [[noreturn]] void throwInterrupted()
    {
        throwPending();
        raise(errors().port, QStringLiteral("the link was closed while the call waited"), QString(),
              Quarvzt::errnoFor(Outcome::Status::NotOpen));
    }

    // The common path of read, write and write_read: gives the outcome only when the operation
    // succeeded, and raises for everything else.
    template <typename F>
    Outcome run(F operation)
    {
        const Outcome o = call(operation);
        if (o.status == Outcome::Status::Interrupted)
            throwInterrupted();
        // A handler may have raised although the operation still finished. Its exception then wins
        // and the result is dropped, since returning a value with an exception set is an error in
        // Python. A write may have been carried out all the same.
        throwPending();
        if (!o.ok())
            fail(o);
        return o;
    }

    quint8 address8(qint64 address, const char *what) const
    {
        // In the 7-bit form 0x50 becomes 0xA0; with eight_bit set 0xA0 is taken as it is and 0xA1,
        // being odd, is refused.
        if (const auto a8 = Quarvzt::address8(address, m_eightBit))
            return *a8;
        if (m_eightBit)
            throw py::value_error(std::string(what) + ": an address in the adapter's 8-bit form is even, 0x00 to 0xFE");
        throw py::value_error(std::string(what) + ": a 7-bit address is 0x00 to 0x7F (eight_bit=True takes the 8-bit form)");
    }

    static void checkCount(qint64 count)
    {
        // 0 is let through on purpose: it asks for as many bytes as the device sends.
        if (count < 0 || count > Session::kMaxRead)
            throw py::value_error(QStringLiteral("count: 0 to %1 bytes (0: as many as the device sends)")
                                          .arg(Session::kMaxRead).toStdString());
    }

    static void checkWrite(const QByteArray &bytes)
    {
        // Only the upper limit is checked; an empty write passes.
        if (bytes.size() > Session::kMaxWrite)
            throw py::value_error(QStringLiteral("data: at most %1 bytes in one write").arg(Session::kMaxWrite).toStdString());
    }

    static Quarvzt::MemoryLayout memory(qint64 size, qint64 page, int writeWaitMs)
    {
        Quarvzt::MemoryLayout layout;
        // Clamped to one past each end of the valid range before it is narrowed to int, so a size
        // out of range stays out of range: a negative one becomes 0, a huge one kMaxSize + 1, and
        // both are refused.
        layout.size = int(std::clamp<qint64>(size, 0, Quarvzt::MemoryLayout::kMaxSize + 1));
        if (!layout.sizeFits())
            throw py::value_error(QStringLiteral("size: 1 to %1 bytes").arg(Quarvzt::MemoryLayout::kMaxSize).toStdString());
        // Clamped in the same way. The size has to be set before the page is checked, because the
        // offset sent with each page takes one byte up to a size of 256 and two above, which
        // leaves less room for the page.
        layout.page = int(std::clamp<qint64>(page, 0, Session::kMaxWrite + 1));
        layout.writeWaitMs = writeWaitMs;
        if (!layout.pageFits())
            throw py::value_error(QStringLiteral("page: 1 to %1 bytes, so that a page and its offset fit one write")
                                          .arg(layout.maxPage()).toStdString());
        return layout;
    }

    [[noreturn]] static void fail(const Outcome &o, const QString &more = QString())
    {
        // A detail that begins with a slash starts with the adapter's code, and its first four
        // characters, such as "/I81", become the exception's code. For any other detail the code
        // is empty.
        const QString code = o.detail.startsWith(QLatin1Char('/')) ? o.detail.left(4) : QString();
        const QString message = Quarvzt::describe(o) + more;
        const int e = Quarvzt::errnoFor(o.status);
        switch (o.status) {
        case Outcome::Status::NotAcknowledged: raise(errors().notAcknowledged, message, code, e);
        // Only busy and arbitration loss are repeated, so only these two pass on a count of
        // retries; the others leave it at 0.
        case Outcome::Status::Busy: raise(errors().busy, message, code, e, o.retries);
        case Outcome::Status::ArbitrationLoss: raise(errors().arbitrationLoss, message, code, e, o.retries);
        case Outcome::Status::BusError: raise(errors().busError, message, code, e);
        case Outcome::Status::BusTimeOut: raise(errors().busTimeOut, message, code, e);
        case Outcome::Status::TimedOut: raise(errors().adapterTimeout, message, code, e);
        case Outcome::Status::PortLost: raise(errors().portLost, message, code, e);
        case Outcome::Status::NotOpen: raise(errors().port, o.detail, code, e);
        case Outcome::Status::WrongLength: raise(errors().wrongLength, message, code, e);
        // Any status without a class of its own is raised as Refused.
        default: raise(errors().refused, message, code, e);
        }
    }

    // Concerns only the addresses the caller gives and gets; the core is handed the 8-bit form
    // either way.
    bool m_eightBit;
    quint8 m_own = Quarvzt::kDefaultOwnAddress8;
    // Before the thread: it goes after it, with the session it follows. Made
    // and ended on the session's thread; its path is the callers'.
    std::unique_ptr<Quarvzt::SessionRecording> m_recording;
    std::optional<std::string> m_recordingPath;
    std::unique_ptr<SessionThread> m_thread; // set for the whole life of a made link
    // Atomic, since close() may come from one thread while another is about to start a call.
    std::atomic<bool> m_closed{false};
    // Filled and taken on the session's thread only.
    std::deque<SlaveEvent> m_events;
    // Atomic, because it is counted on the session's thread and read by callers directly. Reading
    // it thus neither waits for a call under way nor fails on a closed link.
    std::atomic<quint64> m_eventsDropped{0};
};

} // namespace

PYBIND11_MODULE(_quarvzt, m)
{
    m.doc() = "The Quarv/ZT I2C host adapter, on the console's own core.";
    // The longest write and read of one operation, as the core checks them.
    m.attr("MAX_WRITE") = int(Session::kMaxWrite);
    m.attr("MAX_READ") = int(Session::kMaxRead);
    // Filled during the import, so before a program can make a Link and anything can be raised.
    Errors &e = errors();
    e.base = py::exception<std::runtime_error>(m, "Error", PyExc_RuntimeError);
    e.base.attr("__doc__") = "Base of every error the adapter or the port gives. code: the adapter's code (\"/SNA\"), "
                             "or \"\"; retries: the operations repeated after busy or arbitration loss.";
    const auto sub = [&](const char *name, const py::object &base, const char *doc) {
        // The classes are named after the package quarvzt, not this module _quarvzt, so tracebacks
        // show the name that programs import.
        py::object type = py::reinterpret_steal<py::object>(
                PyErr_NewExceptionWithDoc((std::string("quarvzt.") + name).c_str(), doc, base.ptr(), nullptr));
        m.attr(name) = type;
        return type;
    };
    // Made before PortInUse and PortLost, which take it as their base: with an empty handle Python
    // would quietly derive them from plain Exception.
    e.port = sub("PortError", e.base, "The port is missing or could not be opened, or the link is closed.");
    e.portInUse = sub("PortInUse", e.port, "Another program holds the port; the message names it.");
    e.portLost = sub("PortLost", e.port, "The device went away.");
    e.notAcknowledged = sub("NotAcknowledged", e.base, "No device answered at the address (/SNA).");
    e.busy = sub("Busy", e.base, "The adapter was busy (/I81), after the retries.");
    e.arbitrationLoss = sub("ArbitrationLoss", e.base, "Another master won the bus (/I83), after the retries.");
    e.busError = sub("BusError", e.base, "An I2C bus error (/I84).");
    e.busTimeOut = sub("BusTimeOut", e.base, "The I2C bus timed out (/I85).");
    e.adapterTimeout = sub("AdapterTimeout", e.base, "The adapter did not answer within the time-out.");
    e.refused = sub("Refused", e.base, "The adapter refused the command (/I89, /I8F, /I90 or another answer).");
    e.wrongLength = sub("WrongLength", e.base, "The adapter answered a read with another number of bytes than were asked for.");

    // No constructor is bound, so a program gets events from next_event() and cannot make its own;
    // the fields are read-only.
    py::class_<Event>(m, "Event", "Something the adapter reported on its own.")
            .def_readonly("kind", &Event::kind,
                          "\"slave_receive\", \"general_call\", \"slave_transmit_request\", "
                          "\"slave_transmit_complete\" or \"slave_transmit_not_active\"")
            .def_readonly("data", &Event::data, "the bytes received; for a request, the bytes it was answered with")
            .def_readonly("time", &Event::time, "when it arrived, in seconds since the epoch (as time.time())")
            .def("__repr__", [](const Event &e) {
                // Leaves the time out, and the kind stands without quotes, as in
                // Event(slave_receive, b'\x01').
                return "Event(" + e.kind + ", " + py::repr(e.data).cast<std::string>() + ")";
            });

    // No method is bound with a guard that releases the GIL: they need it to convert arguments and
    // results, and let it go themselves around the wait.
    py::class_<Link>(m, "Link", R"(One link to the adapter.

Link(port=None, own_address=None, *, eight_bit=False, retries=3, timeout=5.0,
     sim_events=0, sim_contention=0, sim_pace=False, sim_climate=None,
     sim_display=None, record=None)

port: the console's port number, a device path ("/dev/ttyUSB0", "COM3"), a
serial port across the network ("rfc2217://bench7:7201", as ser2net serves
one), or "sim"; None: the environment's QUARVZT_PORT, taken as port is (a
value that names no port raises ValueError or PortError, which name it),
and without it Comm Port 1. A port number that leads to the system console
(the kernel's, /sys/class/tty/console/active) raises PortError with errno
EPERM before anything is opened or sent: that port is taken only by its
device path ("/dev/ttyS0"). "sim" is the simulated adapter and bus inside this process (an I/O expander at
0x27, a 256-byte EEPROM at 0x50, a BME280 sensor at 0x76, an SSD1306 display
at 0x3C; sim_events: another master acts every that many seconds;
sim_contention: every n-th operation meets busy or arbitration loss, in turn;
sim_pace: bytes take their time at 19200 baud; sim_climate: the (degrees C,
hPa, %rH) that the sensor measures; sim_display: a file where the display
keeps its RAM as a PBM picture). record: a file that keeps every operation
and event from the open on, as start_recording() does.
Addresses are 7-bit (0x00-0x7F), or with eight_bit=True the adapter's 8-bit
form (even, 0x00-0xFE), own_address among them; without it the link has the
console's own address, 0x37 (8-bit 0x6E). Operations met by busy or arbitration loss are
repeated 0.5 s later, up to retries times; timeout is the wait for each
answer, in seconds. Opening raises PortError, PortInUse or AdapterTimeout.
Used as a context manager, the link is closed when the block ends, also when
it raises.

Any thread may use a link, one call at a time (a call from another thread
waits for the one under way); its calls release the GIL while they wait, so
other threads run meanwhile. close() from another thread ends a call under
way at once with PortError. Ctrl+C ends any wait at once with
KeyboardInterrupt; the link can go on being used after it.)")
            .def(py::init<const py::object &, std::optional<int>, bool, int, double, double, int, bool,
                          const std::optional<std::tuple<double, double, double>> &, const std::optional<std::string> &,
                          const std::optional<std::string> &>(),
                 py::arg("port") = py::none(), py::arg("own_address") = py::none(), py::kw_only(), py::arg("eight_bit") = false,
                 py::arg("retries") = 3, py::arg("timeout") = 5.0, py::arg("sim_events") = 0.0, py::arg("sim_contention") = 0,
                 py::arg("sim_pace") = false, py::arg("sim_climate") = py::none(), py::arg("sim_display") = py::none(),
                 py::arg("record") = py::none())
            .def("start_recording", &Link::startRecording, py::arg("path"),
                 "Keep every operation and event from now on in path: .pcapng for Wireshark and tshark,\n"
                 ".vcd (SCL and SDA) for sigrok and PulseView. Replaces a recording under way.\n"
                 "Raises ValueError for another kind of name, OSError when the file cannot be made.")
            .def("stop_recording", &Link::stopRecording,
                 "End the recording: the number of records it kept. Raises OSError when a write\n"
                 "failed (a full disk) and ended it early; the file then holds every record up to there.")
            .def_property_readonly("recording", &Link::recording, "The file being recorded to, or None.")
            .def("close", &Link::close, "Close the link (the adapter confirms it) and the port.")
            .def_property_readonly("closed", &Link::closed)
            .def_property_readonly("events_dropped", &Link::eventsDropped,
                                   "Events that came while 10000 were waiting to be taken, and were dropped.")
            .def("__enter__", [](Link &l) -> Link & { return l; }, py::return_value_policy::reference)
            .def("__exit__", [](Link &l, py::args) { l.close(); return false; })
            .def("read", &Link::read, py::arg("address"), py::arg("count") = 1,
                 "Read count bytes (0: as many as the device sends; at most 100).")
            .def("write", &Link::write, py::arg("address"), py::arg("data"), "Write the bytes (at most 99) in one transmit.")
            .def("write_read", &Link::writeRead, py::arg("address"), py::arg("data"), py::arg("count"),
                 "Write the bytes, then read count bytes, in one transmit-then-receive.")
            .def("detect", &Link::detect,
                 "The addresses from 0x03 to 0x77 that answer a one-byte read (the own address left out). "
                 "A read may advance a memory's pointer or clear a flag in some devices.")
            .def("eeprom_read", &Link::eepromRead, py::arg("address"), py::arg("size") = 256,
                 "The memory's bytes, read after a one-byte offset (two above 256 bytes).")
            .def("eeprom_write", &Link::eepromWrite, py::arg("address"), py::arg("data"), py::arg("page") = 8,
                 py::arg("write_wait") = 0.005,
                 "Write data page by page, each page after its offset, waiting write_wait seconds after each.")
            .def("eeprom_verify", &Link::eepromVerify, py::arg("address"), py::arg("data"),
                 "None when the memory holds data, otherwise the first offset where it differs.")
            .def_property("slave_data", &Link::slaveData, &Link::setSlaveData,
                          "The bytes a slave transmit request is answered with, at once.")
            .def("next_event", &Link::nextEvent, py::arg("timeout") = py::none(),
                 "The next event, waiting up to timeout seconds (None: only what has come); None when none came.");

}
