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

RowBuilder::RowBuilder(int fieldCount, QByteArray &scratch) : m_scratch(scratch), m_count(fieldCount)
{
    m_scratch.resize(qsizetype(sizeof(quint32)) * fieldCount);
}

void RowBuilder::append(const char *data, int size, bool isNull)
{
    const qsizetype base = qsizetype(sizeof(quint32)) * m_count;
    if (size > 0)
        m_scratch.append(data, size);
    auto *h = reinterpret_cast<quint32 *>(m_scratch.data());
    h[m_next++] = quint32(m_scratch.size() - base) | (isNull ? Row::NullBit : 0u);
}

Row RowBuilder::take()
{
    Row row;
    row.m_count = m_count;
    row.m_data = QByteArray(m_scratch.constData(), m_scratch.size());
    return row;
}

} // namespace db
