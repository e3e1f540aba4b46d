#pragma once

#include <QDoubleSpinBox>

namespace report {

// Millimetres to a thousandth, shown without trailing zeros: 37,125 mm stays 37,125 mm and
// 10 mm reads as "10 mm".
class MmSpinBox final : public QDoubleSpinBox
{
public:
    MmSpinBox();

    QString textFromValue(double value) const override;
};

} // namespace report
