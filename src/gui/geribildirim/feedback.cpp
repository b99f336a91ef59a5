namespace kvd::geribildirim {}
