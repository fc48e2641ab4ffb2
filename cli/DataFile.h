#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// A file the tool reads or writes whole, a memory's image or a list of
// commands: a regular file, or "-" for the standard input or output. Anything else (a directory, a FIFO, a device) is refused before
// the bus is touched, as is a destination that cannot be made. Names are
// taken as the bytes they are, so a name that is not UTF-8 names its file.
class DataFile
{
public:
    explicit DataFile(const QByteArray &name);
    ~DataFile();
    DataFile(const DataFile &) = delete;
    DataFile &operator=(const DataFile &) = delete;

    // The name as messages show it: bytes that are not UTF-8 as \xNN.
    QString displayName() const;
    // "-": the standard input or output.
    bool isStandard() const { return m_name == "-"; }

    enum class Result { Ok, Refused, Interrupted };
    // The image, which must be exactly size bytes. stop() is asked when a
    // read from a pipe waits and a signal comes.
    Result read(int size, QByteArray *image, QString *error, const std::function<bool()> &stop);
    // All of it, up to limit bytes.
    Result readAll(int limit, QByteArray *data, QString *error, const std::function<bool()> &stop);

    // Opens the destination before anything is sent, making it when missing;
    // nothing in it changes yet.
    bool openForWriting(QString *error);
    // Puts the image in place of what the file held.
    bool write(const QByteArray &image, QString *error);
    // The read failed: a file made by openForWriting goes again.
    void abandon();

private:
    Result readUpTo(int limit, QByteArray *data, QString *error, const std::function<bool()> &stop);

    QByteArray m_name;
    int m_fd = -1;
    bool m_created = false;
};
