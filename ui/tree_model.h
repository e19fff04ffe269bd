// cTreeModel: shows a cObjectTree in a tree view. Items are filled on their first
// expansion (fetchMore), and whether an unfilled item has an expand button is the tree's
// HasChildren. The model borrows the tree; rebuild it between BeginReset() and EndReset().
#pragma once
#include <QAbstractItemModel>
#include <functional>
#include <string>
#include <vector>

#include "app/object_tree.h"

class QMimeData;

namespace quillon {

class cTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit cTreeModel(cObjectTree& tree, QObject* parent = nullptr) : QAbstractItemModel(parent), m_tree(tree) {}

    // Around every rebuild of the tree: the view lets go of the old items first.
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    // Sorts the tree, keeping expanded items and the selection where they are.
    void SortTree();

    tTreeNode* Node(const QModelIndex& index) const {
        return index.isValid() ? static_cast<tTreeNode*>(index.internalPointer()) : nullptr;
    }
    QModelIndex IndexOf(const tTreeNode* node) const {
        return node ? createIndex(node->row, 0, const_cast<tTreeNode*>(node)) : QModelIndex();
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // Dragging items out of the tree: the files the dragged items were exported to (set by
    // the window); items it gives no file are not dragged. Unset: nothing can be dragged.
    std::function<std::vector<std::string>(const std::vector<const tTreeNode*>&)> dragFiles;
    // Whether an item can be dragged out (archive objects and numbered textures).
    std::function<bool(const tTreeNode&)> draggable;

private:
    cObjectTree& m_tree;
};

// The data of a drag that carries files: their URLs; nullptr when there are none (nothing
// to drag).
QMimeData* FilesMimeData(const std::vector<std::string>& files);

}  // namespace quillon
