#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// A list model over an array of maps that follows each new array by inserting, removing, moving and
// updating rows, never by a reset. A view keeps the delegates of rows that stay, and with them the
// keyboard focus: after a reset a ListView gives the focus to its first row, even from its header.
// Rows are matched by the value of `keyField`; a row without it is matched by its position.
class KeyedRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList rows READ rows WRITE setRows NOTIFY rowsChanged)
    Q_PROPERTY(QString keyField READ keyField WRITE setKeyField NOTIFY keyFieldChanged)

public:
    enum Role { EntryRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    QVariantList rows() const { return m_rows; }
    void setRows(const QVariantList& rows);
    QString keyField() const { return m_keyField; }
    void setKeyField(const QString& field);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void rowsChanged();
    void keyFieldChanged();

private:
    QString keyOf(const QVariant& row, int position) const;

    QVariantList m_rows;
    QString m_keyField;
};
