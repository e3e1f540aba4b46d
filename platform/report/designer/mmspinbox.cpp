/*
 * Shows lengths the Italian way without padding zeros, and announces a typed value only when the
 * entry is finished.
 */
#include "platform/report/designer/mmspinbox.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace report {

MmSpinBox::MmSpinBox()
{
    setDecimals(3);
    setSingleStep(0.5);
    setSuffix(u" mm"_s);
    setKeyboardTracking(false);
    setLocale(QLocale(QLocale::Italian, QLocale::Italy));
}

QString MmSpinBox::textFromValue(double value) const
{
    QString text = locale().toString(value, 'f', decimals());
    text.remove(locale().groupSeparator());
    const QChar point = locale().decimalPoint().front();
    // "10,000" loses its zeros, then the comma: "10". Without a comma, zeros count and stay.
    if (text.contains(point)) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(1);
    }
    return text;
}

} // namespace report
