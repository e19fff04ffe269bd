/*
 * Presents the object tree through Qt's model interface without copying it. Each index carries its
 * node in the internal pointer, so Node and IndexOf translate between the two, and a node must
 * stay alive while an index to it is in use. Children come in on demand: the view asks hasChildren
 * and canFetchMore, then fetchMore has the tree make them and attaches them between the insert
 * notices.
 */
#include "ui/tree_model.h"

#include <QMimeData>
#include <QUrl>

#include "ui/pictures.h"

namespace quillon {

QModelIndex cTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const tTreeNode* p = Node(parent);
    const auto& list = p ? p->children : m_tree.Roots();
    if (size_t(row) >= list.size()) return {};
    return createIndex(row, 0, list[size_t(row)].get());
}

QModelIndex cTreeModel::parent(const QModelIndex& child) const {
    const tTreeNode* n = Node(child);
    if (!n || !n->parent) return {};
    // Relies on the row number stored in the parent node, which must match its place in its own
    // list.
    return IndexOf(n->parent);
}

int cTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    const tTreeNode* p = Node(parent);
    return int(p ? p->children.size() : m_tree.Roots().size());
}

QVariant cTreeModel::data(const QModelIndex& index, int role) const {
    const tTreeNode* n = Node(index);
    if (!n) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return QString::fromStdString(n->text);
    if (role == Qt::DecorationRole) return TreeIcon(n->picture);
    if (role == Qt::UserRole) return n->kind;
    return {};
}

bool cTreeModel::hasChildren(const QModelIndex& parent) const {
    const tTreeNode* p = Node(parent);
    if (!p) return !m_tree.Roots().empty();
    return m_tree.HasChildren(*p);
}

bool cTreeModel::canFetchMore(const QModelIndex& parent) const {
    const tTreeNode* p = Node(parent);
    // The invisible root has no node and is never fetched; its items are in the tree already.
    return p && !p->filled;
}

void cTreeModel::fetchMore(const QModelIndex& parent) {
    tTreeNode* p = Node(parent);
    if (!p || p->filled) return;
    // Made before they are attached, because beginInsertRows must be told the exact row range
    // while the model is still unchanged.
    auto children = m_tree.MakeChildren(*p);
    if (children.empty()) {
        // The expand button goes away: nothing was found under the item.
        emit dataChanged(parent, parent);
        return;
    }
    const int first = int(p->children.size());
    // The last row is inclusive: three children under an empty node are rows 0 to 2.
    beginInsertRows(parent, first, first + int(children.size()) - 1);
    m_tree.Attach(*p, std::move(children));
    endInsertRows();
}

Qt::ItemFlags cTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const tTreeNode* node = Node(index);
    return node && draggable && draggable(*node) ? f | Qt::ItemIsDragEnabled : f;
}

QStringList cTreeModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* cTreeModel::mimeData(const QModelIndexList& indexes) const {
    if (!dragFiles) return nullptr;
    std::vector<const tTreeNode*> nodes;
    for (const QModelIndex& i : indexes)
        if (const tTreeNode* n = Node(i)) nodes.push_back(n);
    return FilesMimeData(dragFiles(nodes));
}

QMimeData* FilesMimeData(const std::vector<std::string>& files) {
    // Qt's views start no drag when they get null instead of data.
    if (files.empty()) return nullptr;
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
    mime->setUrls(urls);
    return mime;
}

void cTreeModel::SortTree() {
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<tTreeNode*> nodes;
    nodes.reserve(size_t(before.size()));
    // Rows change in the sort but the nodes stay the same objects, so the pointers carry the
    // expanded and selected items across it.
    for (const QModelIndex& i : before) nodes.push_back(Node(i));
    m_tree.Sort();
    QModelIndexList after;
    after.reserve(before.size());
    for (tTreeNode* n : nodes) after.push_back(IndexOf(n));
    // The lists are matched by position, so after must have one entry for each in before, in the
    // same order.
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

}  // namespace quillon
