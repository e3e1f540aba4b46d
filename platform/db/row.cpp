#include "platform/db/row.h"

#include <cstring>

namespace db {

Row::Row(int fieldCount) : m_count(fieldCount)
{
    m_data = QByteArray(int(sizeof(quint32)) * fieldCount, '\0');
    auto *h = reinterpret_cast<quint32 *>(m_data.data());
    for (int i = 0; i < fieldCount; ++i)
        h[i] = NullBit;
}

QByteArrayView Row::bytes(int i) const
{
    const qsizetype base = qsizetype(sizeof(quint32)) * m_count;
    const quint32 begin = i == 0 ? 0 : end(i - 1);
    return QByteArrayView(m_data.constData() + base + begin, end(i) - begin);
}

void Row::set(int i, QByteArrayView utf8, bool null)
{
    const qsizetype base = qsizetype(sizeof(quint32)) * m_count;
    const quint32 begin = i == 0 ? 0 : end(i - 1);
    const quint32 oldEnd = end(i);
    const qsizetype delta = qsizetype(utf8.size()) - qsizetype(oldEnd - begin);
    m_data.replace(base + begin, oldEnd - begin, utf8.data(), utf8.size());
    auto *h = reinterpret_cast<quint32 *>(m_data.data());
    h[i] = quint32(begin + utf8.size()) | (null ? NullBit : 0u);
    for (int k = i + 1; k < m_count; ++k)
        h[k] = quint32(qsizetype(h[k] & ~NullBit) + delta) | (h[k] & NullBit);
}

RowBuilder::RowBuilder(int fieldCount, int payloadBytes) : m_row(fieldCount)
{
    m_row.m_data.reserve(int(sizeof(quint32)) * fieldCount + payloadBytes);
}

void RowBuilder::append(const char *data, int size, bool isNull)
{
    const qsizetype base = qsizetype(sizeof(quint32)) * m_row.m_count;
    m_row.m_data.append(data, size);
    auto *h = reinterpret_cast<quint32 *>(m_row.m_data.data());
    h[m_next++] = quint32(m_row.m_data.size() - base) | (isNull ? Row::NullBit : 0u);
}

Row RowBuilder::take()
{
    return std::move(m_row);
}

} // namespace db
