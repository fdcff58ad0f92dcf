/*
 * Wraps a callback in a heap-allocated handler, passes it through AddHandler and adds it to the
 * type's itemRemoved event; each Watch call makes a handler of its own.
 */
#include "store/RemovalWatch.h"

#include "store/Type.h"

#include <utility>

namespace
{
class RemovalHandler : public EventHandlerBase<ItemPtr>
{
public:
    explicit RemovalHandler(RemovalWatch::Callback i_onRemoved) : m_onRemoved(std::move(i_onRemoved)) {}
    void Handle(ItemPtr i_item) override { m_onRemoved(i_item); }

private:
    RemovalWatch::Callback m_onRemoved;
};
} // namespace

void RemovalWatch::Watch(Type* ip_type, Callback i_onRemoved)
{
    ip_type->itemRemoved.Add(AddHandler(new RemovalHandler(std::move(i_onRemoved))));
}
