/*
 * Builds and tears down a tree of steps in which a node owns its children: a child enters itself
 * in its parent's set, and deleting a node deletes everything below it.
 */
#include "store/PathNode.h"

#include "store/Data.h"

PathNode::PathNode(Data* ip_data, const std::string& i_typeName)
    : data(ip_data), parent(nullptr), relation(0), type(ip_data->GetType(i_typeName)), hasValue(false)
{
}

PathNode::PathNode(const ItemPtr& i_item)
    : data(i_item.GetType()->GetData()), parent(nullptr), relation(0), type(i_item.GetType()), hasValue(true),
      value(i_item.AsStdString())
{
}

PathNode::PathNode(PathNode* ip_parent, const std::string& i_typeName, PathNodeRelation i_relation)
    : data(ip_parent->data), parent(ip_parent), relation(i_relation),
      type(ip_parent->data->GetType(i_typeName)), hasValue(false)
{
    parent->children.insert(std::make_pair(this, relation));
}

PathNode::PathNode(PathNode* ip_parent, const ItemPtr& i_item, PathNodeRelation i_relation)
    : data(ip_parent->data), parent(ip_parent), relation(i_relation), type(i_item.GetType()), hasValue(true),
      value(i_item.AsStdString())
{
    parent->children.insert(std::make_pair(this, relation));
}

// The node does not take itself out of its parent's set, so deletion starts at the root; a child
// deleted by itself would be deleted again with its parent.
PathNode::~PathNode()
{
    const auto l_children = children;
    children.clear();
    for (auto& l_child : l_children)
        delete l_child.first;
}
