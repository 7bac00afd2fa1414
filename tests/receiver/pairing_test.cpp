// not done yet
