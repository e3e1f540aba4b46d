#pragma once

#include "cardsin/columnmatch.h"

#include <QByteArray>
#include <QList>

namespace cardsin {

// The cards of a vCard file (2.1, 3.0 or 4.0; one or many): folded lines, quoted-printable and
// base64 values, UTF-8 or another declared charset. FN, N and ORG give the name, the first ADR
// the address and the town, TEL by type the phone, mobile and fax, EMAIL, NOTE, and CATEGORIES
// the categories to assign; photos and everything else are ignored. Numbers and addresses with
// no field of their own go to the notes. Throws core::Error (InvalidValue) naming the line for a
// file that holds no card, a card without END:VCARD, and a line longer than MaxRecordChars.
QList<CardDraft> parseVCards(const QByteArray &bytes);

// Whether the bytes look like a vCard file rather than CSV.
bool looksLikeVCard(const QByteArray &bytes);

} // namespace cardsin
