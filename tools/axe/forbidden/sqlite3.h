#error "the tool reaches the database through the store only"
