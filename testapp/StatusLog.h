// The main window's status log: a model that only ever grows at its end, and a list view of rows of
// one height over it. Appending a line costs the same at any length: the model announces one row,
// the view moves its scroll range and repaints only when the new row is in sight (no layout of the
// rows already there). The view selects one row at a time, follows the current row with its scroll
// bar, and scrolls sideways over its widest line.
#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QStringList>

class StatusLogModel final : public QAbstractListModel
{
  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void Append(const QString& line);
    const QString& Line(int row) const { return m_lines[row]; }

  private:
    QStringList m_lines;
};

class StatusLogView final : public QAbstractItemView
{
  public:
    explicit StatusLogView(QWidget* parent = nullptr);

    // The log's model (the view owns it).
    StatusLogModel& Log() { return *m_model; }
    // Appends a line; the view follows when SelectRow is called.
    void Append(const QString& line);
    // Makes `row` current and selected (scrolling it into view).
    void SelectRow(int row);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

  protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

  private:
    int RowHeight() const;
    int Rows() const { return m_model->rowCount(); }
    // The rectangle of `row` in viewport coordinates.
    QRect RowRect(int row) const;

    StatusLogModel* m_model;
    int m_widest = 0; // pixels of the widest line so far
};
