/*
 * A negative card count makes no archive, zero an empty one, more fills it with sample cards,
 * password included.
 */
#include "tests/support/testarchive.h"

#include "archive/archive.h"
#include "archive/sampledata.h"

TestFolder::TestFolder(int cards, const QString &password)
{
    if (cards < 0)
        return;
    archive::createArchive(archive(), password);
    if (cards > 0) {
        archive::SampleOptions options;
        options.cards = cards;
        archive::fillSample(archive(), password, options);
    }
}
