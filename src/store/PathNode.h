// One step of a path pattern: a tree of steps over related types, rooted at the item a component cares
// about, that Data::AddPathEventHandler watches as a whole. Built with new and handed over by its root.
#pragma once

#include "store/ItemPtr.h"
#include "store/StoreBasics.h"

#include <set>
#include <string>
#include <utility>

class PathNode
{
public:
    // A root matching any item of the named type, or exactly the given item.
    PathNode(Data* ip_data, const std::string& i_typeName);
    explicit PathNode(const ItemPtr& i_item);
    // A child step, registered with its parent.
    PathNode(PathNode* ip_parent, const std::string& i_typeName, PathNodeRelation i_relation);
    PathNode(PathNode* ip_parent, const ItemPtr& i_item, PathNodeRelation i_relation);
    ~PathNode();
    PathNode(const PathNode&) = delete;
    PathNode& operator=(const PathNode&) = delete;

    Data* data;
    PathNode* parent;
    PathNodeRelation relation;
    Type* type;
    bool hasValue;
    std::string value;
    std::set<std::pair<PathNode*, PathNodeRelation>> children;
};
