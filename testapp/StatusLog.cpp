/*
 * Keeps the log's lines in a list model and draws them in rows of equal height, so a row's place
 * is plain arithmetic on its number. Append measures the line and passes it to the model, whose
 * insert signal brings the view to rowsInserted, which moves the scroll ranges and asks for a
 * repaint if needed. Scroll bar values are pixels, and painting, hit testing and selection convert
 * between content and viewport through the same two offsets.
 */
#include "testapp/StatusLog.h"

#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int kTextMargin = 4; // beside the text, as a list's item has it

} // namespace

int StatusLogModel::rowCount(const QModelIndex& parent) const
{
    // A list has no children, so only the invalid root index has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant StatusLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size() || role != Qt::DisplayRole)
        return {};
    return m_lines[index.row()];
}

void StatusLogModel::Append(const QString& line)
{
    const int row = static_cast<int>(m_lines.size());
    // The new row's number is the old size. The change must lie between begin and end, or attached
    // views work with a stale row count.
    beginInsertRows({}, row, row);
    m_lines.append(line);
    endInsertRows();
}

// The model must exist before setModel. The view is its parent and so deletes it.
StatusLogView::StatusLogView(QWidget* parent) : QAbstractItemView(parent), m_model(new StatusLogModel(this))
{
    setModel(m_model);
    setSelectionMode(SingleSelection);
    setEditTriggers(NoEditTriggers);
    // Per-pixel scrolling matches the offsets, which are taken straight from the bars' values.
    setHorizontalScrollMode(ScrollPerPixel);
    setVerticalScrollMode(ScrollPerPixel);
}

void StatusLogView::Append(const QString& line)
{
    // Measured before the model is told, because the insert runs updateGeometries, which reads
    // m_widest for the sideways range.
    m_widest = std::max(m_widest, fontMetrics().horizontalAdvance(line) + 2 * kTextMargin);
    m_model->Append(line);
}

void StatusLogView::SelectRow(int row)
{
    const QModelIndex index = m_model->index(row, 0);
    // Making the index current also selects it and leads the base class to scrollTo. A row outside
    // the log gives an invalid index and changes nothing.
    if (index.isValid())
        setCurrentIndex(index);
}

int StatusLogView::RowHeight() const
{
    return fontMetrics().height() + 2;
}

QRect StatusLogView::RowRect(int row) const
{
    const int width = std::max(viewport()->width(), m_widest);
    // With rows 18 pixels high and the log scrolled by 40, row 5 starts at 5 * 18 - 40 = 50 in the
    // viewport.
    return {-horizontalOffset(), row * RowHeight() - verticalOffset(), width, RowHeight()};
}

QRect StatusLogView::visualRect(const QModelIndex& index) const
{
    return index.isValid() ? RowRect(index.row()) : QRect();
}

void StatusLogView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const int h = RowHeight();
    const int top = index.row() * h;
    const int view = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(top);
        break;
    case PositionAtBottom:
        // May come out negative near the top (row 0: 0 + 18 - 100 = -82); the bar holds its value
        // within its range, here at 0.
        bar->setValue(top + h - view);
        break;
    case PositionAtCenter:
        bar->setValue(top + h / 2 - view / 2);
        break;
    // Scrolls by the least amount. With a view of 100 at value 0, row 10 of height 18 ends at 198,
    // so the bar goes to 98; a row wholly in sight moves nothing.
    case EnsureVisible:
        if (top < bar->value())
            bar->setValue(top);
        else if (top + h > bar->value() + view)
            bar->setValue(top + h - view);
        break;
    }
}

QModelIndex StatusLogView::indexAt(const QPoint& point) const
{
    const int y = point.y() + verticalOffset();
    // Needed because division rounds toward zero: -5 / 18 would answer row 0.
    if (y < 0)
        return {};
    return m_model->index(y / RowHeight(), 0);
}

QModelIndex StatusLogView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int rows = Rows();
    if (rows == 0)
        return {};
    // At least one row, so that paging still moves in a view lower than a row.
    const int page = std::max(1, viewport()->height() / RowHeight());
    int row = currentIndex().isValid() ? currentIndex().row() : 0;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    default:
        break;
    }
    // Steps past either end stop at the first or last row.
    return m_model->index(std::clamp(row, 0, rows - 1), 0);
}

int StatusLogView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int StatusLogView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool StatusLogView::isIndexHidden(const QModelIndex&) const
{
    return false;
}

void StatusLogView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const int rows = Rows();
    if (rows == 0)
        return;
    const QRect r = rect.normalized();
    const int h = RowHeight();
    const int first = std::clamp((r.top() + verticalOffset()) / h, 0, rows - 1);
    const int last = std::clamp((r.bottom() + verticalOffset()) / h, 0, rows - 1);
    selectionModel()->select(QItemSelection(m_model->index(first, 0), m_model->index(last, 0)), command);
}

QRegion StatusLogView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    // A range is an unbroken run of rows, so its first and last rectangles united cover it.
    for (const QItemSelectionRange& range : selection)
        region += RowRect(range.top()).united(RowRect(range.bottom()));
    return region;
}

void StatusLogView::updateGeometries()
{
    const int h = RowHeight();
    QScrollBar* v = verticalScrollBar();
    v->setSingleStep(h);
    v->setPageStep(viewport()->height());
    // The range ends where the last row touches the lower edge: 20 rows of 18 in a view of 100
    // give 360 - 100 = 260. A log that fits gives 0.
    v->setRange(0, std::max(0, Rows() * h - viewport()->height()));
    QScrollBar* x = horizontalScrollBar();
    x->setSingleStep(h);
    x->setPageStep(viewport()->width());
    x->setRange(0, std::max(0, m_widest - viewport()->width()));
    QAbstractItemView::updateGeometries();
}

void StatusLogView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    // Must follow the insert at once: a bar cannot go beyond its range, so a SelectRow after
    // Append would otherwise stop short of the new row.
    updateGeometries();
    const QRect added = RowRect(start).united(RowRect(end));
    if (added.intersects(viewport()->rect()))
        viewport()->update(added);
}

void StatusLogView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const int rows = Rows();
    if (rows == 0)
        return;
    const int h = RowHeight();
    const QRect area = event->rect();
    // Only rows that touch the area to repaint are drawn, whatever the log's length.
    const int first = std::clamp((area.top() + verticalOffset()) / h, 0, rows - 1);
    const int last = std::clamp((area.bottom() + verticalOffset()) / h, 0, rows - 1);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex current = currentIndex();
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_model->index(row, 0);
        QStyleOptionViewItem o = option;
        o.rect = RowRect(row);
        if (selectionModel()->isSelected(index))
            o.state |= QStyle::State_Selected;
        if (index == current && hasFocus())
            o.state |= QStyle::State_HasFocus;
        itemDelegate()->paint(&painter, o, index);
    }
}
