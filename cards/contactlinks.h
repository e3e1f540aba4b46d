#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QLineEdit;

namespace cards {

enum class ContactLink { Email, Phone };

// The link a field's text stands for: "mailto:" for an e-mail address, "tel:" for a phone
// number (its leading '+' and its digits, up to the first word or sign that is not part of a
// number). Characters of an address that would change the link's meaning ('?', '#', '%',
// blanks...) are escaped, so the link only ever addresses the text as typed. An empty or
// blank text, or a phone text without digits, gives an invalid QUrl.
QUrl contactUrl(ContactLink kind, const QString &text);

using OpenUrl = std::function<void(const QUrl &url)>;

// Gives a card field a small button at its right end and an entry in its context menu that
// open the field's link through the desktop. Both are there only while the field holds text;
// a click in the text itself keeps doing what it did. open must outlive the edit.
void addContactLink(QLineEdit *edit, ContactLink kind, OpenUrl open);

} // namespace cards
