// A store event handler that calls a function: tests watch or interfere with a store notification without a
// class of their own for each.
#pragma once

#include "store/EventHandler.h"

#include <functional>
#include <utility>

template <class T> class FunctionHandler : public EventHandlerBase<T>
{
public:
    explicit FunctionHandler(std::function<void(T)> i_function) : m_function(std::move(i_function)) {}
    void Handle(T i_argument) override { m_function(i_argument); }

private:
    std::function<void(T)> m_function;
};
