/*
 * Translates between names and numbers by walking parallel lists, which may differ in length: a
 * missing name reads as empty, a missing value as -1.
 */
#include "testapp/clsIProp.h"

#include <QListWidget>

QString clsIProp::aName(int32_t lngValue) const
{
    for (qsizetype i = 0; i < m_values.size(); ++i)
        if (m_values[i] == lngValue)
            return NameAt(i);
    return QString();
}

int32_t clsIProp::aValue(const QString& strName) const
{
    // The first match decides, even when it has no value and a later duplicate has.
    for (qsizetype i = 0; i < m_names.size(); ++i)
        if (m_names[i] == strName)
            return i < m_values.size() ? m_values[i] : -1;
    return -1;
}

int32_t clsIProp::aPValue(const QString& strName) const
{
    for (qsizetype i = 0; i < m_names.size(); ++i)
        if (m_names[i] == strName)
            return i < m_pValues.size() ? m_pValues[i] : -1;
    return -1;
}

void clsIProp::SetListBox(QListWidget* lstInput, int32_t lngValue) const
{
    lstInput->clear();
    for (qsizetype i = 0; i < m_values.size(); ++i)
        if ((m_values[i] & lngValue) == m_values[i])
            lstInput->addItem(NameAt(i));
}

void clsIProp::SetListBoxAll(QListWidget* lstInput, int32_t lngValue) const
{
    (void)lngValue;
    lstInput->clear();
    lstInput->addItems(m_names);
}
