#pragma once

#include <QtGlobal>

#include <cmath>
#include <map>

namespace Quarvzt {

// The median, least and greatest of a run of times, in memory that grows
// with how widely they spread, not with how many there are: each is kept
// to the microsecond, the finest that a summary prints.
class Spread
{
public:
    void add(double ms)
    {
        ++m_counts[qint64(std::llround(ms * 1000.0))];
        ++m_count;
    }
    qint64 count() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    double min() const { return isEmpty() ? 0.0 : double(m_counts.begin()->first) / 1000.0; }
    double max() const { return isEmpty() ? 0.0 : double(m_counts.rbegin()->first) / 1000.0; }
    // The value at index count / 2 of the sorted times.
    double median() const
    {
        qint64 seen = 0;
        for (const auto &[us, n] : m_counts) {
            seen += n;
            if (seen > m_count / 2)
                return double(us) / 1000.0;
        }
        return 0.0;
    }
    // Distinct microseconds held: what the memory grows with.
    qsizetype distinct() const { return qsizetype(m_counts.size()); }

private:
    std::map<qint64, qint64> m_counts; // microseconds -> how many
    qint64 m_count = 0;
};

} // namespace Quarvzt
