// The names of a numeric property's values, for showing a number as words: parallel lists of
// names, the values they stand for and (for a capability mask) the property value each bit
// corresponds to. Lookups walk from the first entry and stop at the first match.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class QListWidget;

class clsIProp
{
  public:
    void Names(const QStringList& vNewValue) { m_names = vNewValue; }
    void Values(const QList<int32_t>& vNewValue) { m_values = vNewValue; }
    void PValues(const QList<int32_t>& vNewValue) { m_pValues = vNewValue; }

    // The name of the first entry whose value is lngValue; "" when none is.
    QString aName(int32_t lngValue) const;
    // The value (aPValue: the property value) of the first entry named strName; -1 when none is.
    int32_t aValue(const QString& strName) const;
    int32_t aPValue(const QString& strName) const;
    // Empties the list, then adds, in order, the name of every entry whose value's bits are all set
    // in lngValue (an entry of value 0 always).
    void SetListBox(QListWidget* lstInput, int32_t lngValue) const;
    // Empties the list and adds every name.
    void SetListBoxAll(QListWidget* lstInput, int32_t lngValue) const;

  private:
    QString NameAt(qsizetype i) const { return i < m_names.size() ? m_names[i] : QString(); }

    QStringList m_names;
    QList<int32_t> m_values;
    QList<int32_t> m_pValues;
};
