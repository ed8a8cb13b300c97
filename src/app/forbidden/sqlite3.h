#error "the application reaches the database through the store only"
