#pragma once

#include <QDate>
#include <QString>

namespace archive {

struct SampleOptions
{
    int cards = 300;
    quint32 seed = 20261218;
    QDate today = QDate::currentDate(); // appointments fall around this day
    bool categories = true;             // fill the four category tables too
};

// Fills an existing, empty archive with realistic Italian cards and category lists, in one
// transaction.
void fillSample(const QString &path, const QString &password, const SampleOptions &options);

} // namespace archive
