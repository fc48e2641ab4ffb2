#pragma once

#include <QByteArray>

#include <cstdint>

// One line of the adapter's side of the conversation: a command it receives,
// an answer it gives, or a message it sends on its own.
struct TranscriptEntry
{
    enum class Kind { Command, Answer, Event };
    Kind kind;
    QByteArray text; // as on the wire, CR included
    int64_t atNs;    // steady clock: when it was complete, or was queued to be sent
};
