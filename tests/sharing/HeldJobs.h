// Keeps the share index's packing jobs until the test runs them, so a test decides when a list is packed; a
// job posts its result, which is delivered before the run returns.
#pragma once

#include "sharing/SharedFoldersManager.h"

#include <QCoreApplication>

#include <deque>
#include <functional>

class HeldJobs
{
public:
    void Install(SharedFoldersManager& io_manager)
    {
        io_manager.SetPackingRunner([this](std::function<void()> i_job) { m_jobs.push_back(std::move(i_job)); });
    }
    size_t Count() const { return m_jobs.size(); }
    void RunFirst()
    {
        std::function<void()> l_job = std::move(m_jobs.front());
        m_jobs.pop_front();
        l_job();
        QCoreApplication::sendPostedEvents();
    }
    void RunAll()
    {
        while (!m_jobs.empty())
            RunFirst();
    }

private:
    std::deque<std::function<void()>> m_jobs;
};
