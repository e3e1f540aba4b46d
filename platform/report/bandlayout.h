#pragma once

#include "platform/report/compiledlayout.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// One band laid out for the current record, and cut in two where a page ends. Not part of the
// report's interface.
namespace report {

// Positions closer than this (mm) are the same.
inline constexpr double kEps = 1e-6;

struct LaidItem
{
    std::size_t item;
    QRectF rect; // in the band
    QString text;
    std::shared_ptr<const TextBlock> block; // of this text at this width, when measured
    // A text continued from an earlier page shows the lines of `block` from this one on;
    // `text` stays the whole text, so a long text is laid out once, not once a page.
    int firstLine = 0;

    // The text this item shows (its remaining lines for a continued one).
    QString shownText() const;
};

struct LaidBand
{
    double height = 0;
    bool grown = false;
    std::vector<LaidItem> items;
};

// A grown text's height at its item's width; it may keep the lines it measured in `block`.
using MeasureText = std::function<double(const CompiledItem &item, const QString &text,
                                         std::shared_ptr<const TextBlock> *block)>;

// Evaluates the band's texts in `context`, leaves out the empty ones that hide, grows the
// texts that may grow and moves the items below a grown text down by its growth.
LaidBand layOutBand(const CompiledBand &cb, const EvalContext &context, const MeasureText &measure);

// Cuts a band `cut` millimetres from its top. The work is in the lines above the cut: a text
// carried on keeps its layout and the line it goes on from. Texts that cross the cut keep their
// whole lines above it and carry the rest; rectangles and text backgrounds continue; pictures and
// lines that cross it go below whole. The tail starts where the first carried content starts.
// `force` cuts straight through when nothing would be left above (at the top of a page), so
// that every page takes something.
std::pair<LaidBand, LaidBand> splitBand(const CompiledBand &cb, const LaidBand &l, double cut,
                                        bool force);

} // namespace report
