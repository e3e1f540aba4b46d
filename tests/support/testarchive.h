#pragma once

#include "tests/platform/support/workfolder.h"

#include <QString>

// A working folder in a temporary directory with a fresh archive in it.
class TestFolder : public WorkFolder
{
public:
    // cards < 0: no archive at all.
    explicit TestFolder(int cards = 20, const QString &password = {});
};
