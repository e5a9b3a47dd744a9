#include "keyedRows.h"

#include <QHash>
#include <QVariantMap>

QString KeyedRows::keyOf(const QVariant& row, int position) const
{
    const QVariantMap map = row.toMap();
    if (!m_keyField.isEmpty() && map.contains(m_keyField))
        return QStringLiteral("k:") + map.value(m_keyField).toString();
    return QStringLiteral("p:") + QString::number(position);
}

void KeyedRows::setKeyField(const QString& field)
{
    if (field == m_keyField)
        return;
    m_keyField = field;
    emit keyFieldChanged();
}

void KeyedRows::setRows(const QVariantList& rows)
{
    QStringList wanted;
    wanted.reserve(rows.size());
    QHash<QString, int> left; // how many rows of each key the new array holds
    for (int i = 0; i < rows.size(); ++i) {
        wanted.append(keyOf(rows.at(i), i));
        ++left[wanted.last()];
    }

    QStringList current;
    current.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        current.append(keyOf(m_rows.at(i), i));

    // Rows whose key is gone (or that the new array holds fewer times) go first, from the back.
    QList<bool> keep(current.size(), false);
    for (int i = 0; i < current.size(); ++i) {
        auto found = left.find(current.at(i));
        if (found != left.end() && found.value() > 0) {
            --found.value();
            keep[i] = true;
        }
    }
    for (int i = current.size() - 1; i >= 0; --i) {
        if (keep.at(i))
            continue;
        beginRemoveRows({}, i, i);
        m_rows.removeAt(i);
        current.removeAt(i);
        endRemoveRows();
    }

    // Then every position takes its row: the one already there, one moved up from further down, or a new one.
    for (int i = 0; i < rows.size(); ++i) {
        if (i >= current.size() || current.at(i) != wanted.at(i)) {
            const int from = current.indexOf(wanted.at(i), i + 1);
            if (from < 0) {
                beginInsertRows({}, i, i);
                m_rows.insert(i, rows.at(i));
                current.insert(i, wanted.at(i));
                endInsertRows();
                continue;
            }
            beginMoveRows({}, from, from, {}, i);
            m_rows.move(from, i);
            current.move(from, i);
            endMoveRows();
        }
        if (m_rows.at(i) != rows.at(i)) {
            m_rows[i] = rows.at(i);
            emit dataChanged(index(i), index(i), {EntryRole});
        }
    }
    Q_ASSERT(current == wanted);
    emit rowsChanged();
}

int KeyedRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KeyedRows::data(const QModelIndex& index, int role) const
{
    if (role != EntryRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return m_rows.at(index.row());
}

QHash<int, QByteArray> KeyedRows::roleNames() const
{
    return {{EntryRole, "entry"}};
}
